// The crypto library's seam: the only internal header behind which OpenSSL is called. Every other file of
// the library reaches digests, ciphers, RSA, random bytes, error texts and the secure wipe through it, so
// that providers, fetched algorithms and deprecation handling live in one place.
#ifndef ZIVOZAZOR_SRC_CRYPTO_BACKEND_BACKEND_H
#define ZIVOZAZOR_SRC_CRYPTO_BACKEND_BACKEND_H

#include <zivozazor/types.h>

#include <cstddef>

namespace zivozazor::detail::backend {

// ---- Digests ----
enum class DigestKind { kMd5, kSha1 };

constexpr size_t kMd5Size = 16;
constexpr size_t kSha1Size = 20;

// Bytes in a digest of this kind.
constexpr size_t DigestSize(DigestKind kind) { return kind == DigestKind::kMd5 ? kMd5Size : kSha1Size; }

// Digest of size bytes (data may be null when size is 0) into out (DigestSize(kind) bytes). False only
// when the crypto library cannot allocate; out is then all zeros. Thread-safe.
bool DigestOnce(DigestKind kind, const void *data, size_t size, BYTE *out);

// A digest over data given in pieces. Each algorithm is fetched once per process. Not thread-safe: one
// object per digest. A context that could not be allocated fails every call.
class DigestContext {
 public:
  explicit DigestContext(DigestKind kind);
  ~DigestContext();
  DigestContext(const DigestContext &) = delete;
  DigestContext &operator=(const DigestContext &) = delete;

  // False when the context could not be set up or the update failed; later calls keep failing.
  bool Update(const void *data, size_t size);
  // Writes the digest to out and ends this context. False (out all zeros) after any failure.
  bool Final(BYTE *out);

 private:
  DigestKind m_kind;
  void *m_ctx;  // the crypto library's context; null after a failure
};

// ---- Memory ----
// Overwrites size bytes at p with zeros in a way the compiler cannot drop as a dead store.
void SecureWipe(void *p, size_t size);

// ---- Errors ----
// The crypto library's text for an error code, UTF-8, cut to fit size bytes and always terminated (size
// must be at least 1). Thread-safe; loads the library's error strings on first use.
void ErrorText(unsigned long code, char *text, size_t size);

}  // namespace zivozazor::detail::backend

#endif  // ZIVOZAZOR_SRC_CRYPTO_BACKEND_BACKEND_H

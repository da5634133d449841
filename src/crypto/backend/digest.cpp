// Digests through the crypto library, which uses the processor's SHA instructions where it has them.
#include "crypto/backend/backend.h"

#include <openssl/evp.h>

#include <cstring>

namespace zivozazor::detail::backend {
namespace {

// Fetched once: the implicit fetch behind EVP_md5() and EVP_sha1() costs a lookup on every start, which
// dominates short digests.
const EVP_MD *Algorithm(DigestKind kind) {
  static EVP_MD *const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static EVP_MD *const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return kind == DigestKind::kMd5 ? md5 : sha1;
}

EVP_MD_CTX *StartContext(DigestKind kind) {
  const EVP_MD *md = Algorithm(kind);
  if (md == nullptr) return nullptr;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex2(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

}  // namespace

bool DigestOnce(DigestKind kind, const void *data, size_t size, BYTE *out) {
  DigestContext digest(kind);
  bool ok = digest.Update(data, size);
  return digest.Final(out) && ok;
}

DigestContext::DigestContext(DigestKind kind) : m_kind(kind), m_ctx(StartContext(kind)) {}

DigestContext::~DigestContext() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_ctx)); }

bool DigestContext::Update(const void *data, size_t size) {
  if (m_ctx == nullptr) return false;
  if (size == 0) return true;  // data may be null then
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_ctx), data, size) == 1) return true;
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_ctx));
  m_ctx = nullptr;
  return false;
}

bool DigestContext::Final(BYTE *out) {
  auto *ctx = static_cast<EVP_MD_CTX *>(m_ctx);
  bool ok = ctx != nullptr && EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
  if (!ok) std::memset(out, 0, DigestSize(m_kind));
  EVP_MD_CTX_free(ctx);
  m_ctx = nullptr;
  return ok;
}

}  // namespace zivozazor::detail::backend

// A destroyed context leaves no copy of its session key anywhere in the process: the writable memory of
// every mapping is read through /proc/self/mem and searched for the key after envelopes were made and
// opened on two threads. The test never holds the key in clear, only XORed with a random mask, so that
// it cannot find its own copy.
#include <gtest/gtest.h>

#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/backend/backend.h"
#include "crypto/crypto_support.h"

namespace {

using cryptotest::Bytes;

// AES-256 keys its first two round keys with the key's two halves, and its decryption schedule ends with
// the first; searching for each half on its own finds a schedule as well as a copy of the key.
constexpr size_t kHalf = 16;
constexpr size_t kKeyLength = 2 * kHalf;
// Mappings larger than this are the sanitizers' shadow reservations, which hold no copies of data, only
// facts about it; reading their terabytes would take hours.
constexpr unsigned long long kLargestRegion = 1ull << 32;
constexpr size_t kChunk = size_t{1} << 20;

struct MaskedKey {
  BYTE mask[kKeyLength];
  BYTE masked[kKeyLength];  // key XOR mask
};

// Reads the key one byte at a time through volatile, so that no whole copy of it is made on the way.
__attribute__((noinline)) void MaskKey(const BYTE *key, MaskedKey *out) {
  std::random_device random;
  for (BYTE &m : out->mask) m = static_cast<BYTE>(random());
  const volatile BYTE *k = key;
  volatile BYTE *masked = out->masked;
  for (size_t i = 0; i < kKeyLength; ++i) masked[i] = static_cast<BYTE>(k[i] ^ out->mask[i]);
}

bool HalfAt(const BYTE *p, const MaskedKey &key, size_t half) {
  const size_t base = half * kHalf;
  for (size_t i = 0; i < kHalf; ++i) {
    if ((p[i] ^ key.mask[base + i]) != key.masked[base + i]) return false;
  }
  return true;
}

struct Region {
  unsigned long long start, end;
  std::string name;
};

std::vector<Region> WritableRegions() {
  std::vector<Region> regions;
  std::FILE *maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return regions;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start = 0, end = 0;
    char perms[8] = {0};
    int consumed = 0;
    if (std::sscanf(line, "%llx-%llx %7s %*s %*s %*s%n", &start, &end, perms, &consumed) < 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w' || end - start > kLargestRegion) continue;
    std::string name(line + consumed);
    name.erase(0, name.find_first_not_of(' '));
    if (!name.empty() && name.back() == '\n') name.pop_back();
    regions.push_back({start, end, name});
  }
  std::fclose(maps);
  return regions;
}

// Where the key's halves lie in the process's writable memory ("half N at ADDRESS in NAME"), read through
// a buffer of its own mapping that is skipped as a place and wiped after every chunk.
std::vector<std::string> FindKey(const MaskedKey &key) {
  std::vector<std::string> found;
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  const size_t room = kChunk + kHalf - 1;
  void *mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem < 0 || mapped == MAP_FAILED) {
    ADD_FAILURE() << "cannot read this process's memory";
    if (mem >= 0) close(mem);
    return found;
  }
  BYTE *buffer = static_cast<BYTE *>(mapped);
  const auto bufferStart = reinterpret_cast<unsigned long long>(buffer);
  const std::vector<Region> regions = WritableRegions();
  for (const Region &r : regions) {
    for (unsigned long long at = r.start; at < r.end; at += kChunk) {
      const size_t want = static_cast<size_t>(std::min<unsigned long long>(room, r.end - at));
      const ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(kHalf)) continue;  // unreadable pages: nothing of ours lives there
      for (size_t p = 0; p + kHalf <= static_cast<size_t>(got); ++p) {
        const unsigned long long address = at + p;
        if (address >= bufferStart && address < bufferStart + room) continue;
        for (size_t half = 0; half < 2; ++half) {
          if (!HalfAt(buffer + p, key, half)) continue;
          char where[64];
          std::snprintf(where, sizeof where, "half %zu at 0x%llx in ", half, address);
          found.push_back(where + (r.name.empty() ? std::string("[anonymous]") : r.name));
        }
      }
      explicit_bzero(buffer, room);
    }
  }
  munmap(mapped, room);
  close(mem);
  return found;
}

std::string Join(const std::vector<std::string> &places) {
  std::string text;
  for (const std::string &p : places) text += "\n  " + p;
  return text;
}

// Seals and opens one message of each kind; true when both come back whole.
bool RoundTrips(DAZO_ENCRYPTION_CONTEXT *context) {
  for (const Bytes &message : {cryptotest::StructuredMessage(300), cryptotest::BinaryMessage(1000)}) {
    Bytes copy(message);
    DAZO_MESSAGE *envelope = DAZOEncryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(copy.data()));
    if (envelope == nullptr) return false;
    Bytes scratch(cryptotest::GetBE32(reinterpret_cast<BYTE *>(envelope) + 4));
    const bool ok = DAZODecryptMessage(context, envelope, scratch.data()) &&
                    std::memcmp(envelope, message.data(), message.size()) == 0;
    std::free(envelope);
    if (!ok) return false;
  }
  return true;
}

// A session made by the real exchange, so that the key comes from the generator and the test never
// sees it but through the context.
DAZO_ENCRYPTION_CONTEXT *ResponderContext(RSA *pair) {
  DAZOMessage request;
  PrepareKeyRequestMsg(&request, pair);
  request.SetVariable(VID_SUPPORTED_CIPHERS, DWORD{1u << CIPHER_AES_256});
  DAZO_ENCRYPTION_CONTEXT *context = nullptr;
  DAZOMessage *answer = nullptr;
  SetupEncryptionContext(&request, &context, &answer, nullptr, 2);
  delete answer;
  return context;
}

TEST(EnvelopeKeyResidue, DestroyedContextLeavesNoCopyOfItsKey) {
  RSA *pair = cryptotest::NewKeyPair(1024, "key_residue_pair");
  ASSERT_NE(pair, nullptr);
  DAZO_ENCRYPTION_CONTEXT *context = ResponderContext(pair);
  zivozazor::detail::backend::RsaFree(pair);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(context->keyLength, static_cast<int>(kKeyLength));
  MaskedKey key;
  MaskKey(context->key, &key);

  // The second thread stays alive until the search is over: whatever it keeps of the key must be gone
  // while it still runs.
  std::mutex lock;
  std::condition_variable changed;
  bool used = false, searched = false, otherOk = false;
  std::thread other([&] {
    const bool ok = RoundTrips(context);
    std::unique_lock<std::mutex> hold(lock);
    otherOk = ok;
    used = true;
    changed.notify_all();
    changed.wait(hold, [&] { return searched; });
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return used; });
  }
  EXPECT_TRUE(otherOk);
  EXPECT_TRUE(RoundTrips(context));

  // The search itself must find the key while the context lives, or its silence afterwards means nothing.
  EXPECT_FALSE(FindKey(key).empty()) << "the search does not see the live context's key";
  DestroyEncryptionContext(context);
  const std::vector<std::string> left = FindKey(key);
  EXPECT_TRUE(left.empty()) << "the key outlived its context:" << Join(left);

  {
    std::lock_guard<std::mutex> hold(lock);
    searched = true;
  }
  changed.notify_all();
  other.join();
}

}  // namespace

/*
 * Cuts VADE wire messages out of a stdio stream and classifies their headers for decoding.
 * MessageReader::Next reads a 16-byte header, checks it with HeaderFault, and has ReadBody read
 * the rest in bounded chunks; the offset and consumed count carry across calls, and Broken records
 * the fault text. KindOf decides from code and flags how bytes are read, which HeaderFault,
 * BodyFault and ReadSealedFields all depend on.
 */
#include "wire_reader.h"

#include <zivozazor/protocol.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <toolkit.h>

namespace zivo {
namespace {

using zivozazor::toolkit::LoadBE16;
using zivozazor::toolkit::LoadBE32;
using zivozazor::toolkit::LoadBE64;
constexpr size_t kHeaderSize = zivozazor::toolkit::kWireHeaderSize;
// A body grows by at most 1 MiB per read, so a size of 0xFFFFFFFF followed by 100 bytes allocates
// one chunk and then fails as truncated.
constexpr size_t kChunk = 1 << 20;

// Null when the header is possible; bytes 2–3 hold flags, 4–7 the size and 12–15 a binary payload
// length, and an envelope is checked for size only because its bytes 2–3 are not flags.
const char *HeaderFault(const BYTE *header) {
  WORD flags = LoadBE16(header + 2);
  DWORD size = LoadBE32(header + 4);
  if (size < kHeaderSize) return "size below 16";
  if (KindOf(header) == MessageKind::kEncrypted) return nullptr;
  // The sum is widened to 64 bits: in 32 bits, 16 plus a payload length of 0xFFFFFFF0 would wrap
  // to 0 and pass.
  if ((flags & MSG_FLAG_BINARY) && kHeaderSize + QWORD{LoadBE32(header + 12)} > size)
    return "binary payload larger than the size";
  if (!(flags & MSG_FLAG_BINARY) && (flags & MSG_FLAG_CONTROL) && size != kHeaderSize)
    return "control message larger than its header";
  return nullptr;
}

}  // namespace

const FlagName kFlagNames[6] = {{MSG_FLAG_BINARY, "MSG_FLAG_BINARY"},
                                {MSG_FLAG_END_OF_FILE, "MSG_FLAG_END_OF_FILE"},
                                {MSG_FLAG_DONT_ENCRYPT, "MSG_FLAG_DONT_ENCRYPT"},
                                {MSG_FLAG_END_OF_SEQUENCE, "MSG_FLAG_END_OF_SEQUENCE"},
                                {MSG_FLAG_REVERSE_ORDER, "MSG_FLAG_REVERSE_ORDER"},
                                {MSG_FLAG_CONTROL, "MSG_FLAG_CONTROL"}};

namespace {

// Real names are identifiers; the fallback ("CMD_0x...") and the placeholder rows ("0x004D") are not.
bool IsRealName(const char *name) { return std::strncmp(name, "CMD_", 4) == 0 && std::strncmp(name + 4, "0x", 2) != 0; }

}  // namespace

bool HasName(WORD code) {
  char name[64];
  return IsRealName(VADEMessageCodeName(code, name));
}

const char *CodeName(WORD code, char *buffer) {
  // A name that is not real is overwritten with the fallback, so code 0x004D gives "CMD_0x004D";
  // buffer must hold 64 bytes.
  if (!IsRealName(VADEMessageCodeName(code, buffer))) std::snprintf(buffer, 64, "CMD_0x%04X", code);
  return buffer;
}

std::string BodyFault(const BYTE *message, size_t size, int version) {
  MessageKind kind = KindOf(message);
  if (kind == MessageKind::kEncrypted) return "encrypted message: no session key to open it";
  // Binary and control messages have no records to check.
  if (kind != MessageKind::kStructured) return std::string();
  DWORD declared = LoadBE32(message + 12);
  zivozazor::toolkit::RecordWalker walker(message, static_cast<DWORD>(size), declared, version);
  zivozazor::toolkit::WireRecord record;
  // The walker only counts here; the records themselves are not kept.
  while (walker.Next(&record)) {
  }
  if (walker.RecordsRead() >= declared) return std::string();
  char text[96];
  // For instance "3 of 5 declared records present".
  std::snprintf(text, sizeof text, "%u of %u declared records present", walker.RecordsRead(), declared);
  return text;
}

bool ReadSealedFields(const BYTE *message, size_t size, SealedFields *fields) {
  constexpr size_t kSealedHeader = 16, kTag = 16;
  // A sealed envelope holds at least a 16-byte clear header and a 16-byte tag.
  if (KindOf(message) != MessageKind::kEncrypted || size < kSealedHeader + kTag) return false;
  // Byte 2 must be zero and byte 3 must be 1 or 2; any other pair is not a sealed envelope.
  if (message[2] != 0 || (message[3] != 1 && message[3] != 2)) return false;
  fields->sealer = message[3] == 1 ? "requester" : "responder";
  fields->counter = LoadBE64(message + 8);
  // A 48-byte envelope, for instance, leaves 16 bytes of ciphertext.
  fields->cipherLength = size - kSealedHeader - kTag;
  fields->tag = message + size - kTag;
  return true;
}

MessageKind KindOf(const BYTE *header) {
  // The code is checked first, and a binary flag wins over a control flag.
  if (LoadBE16(header) == CMD_ENCRYPTED_MESSAGE) return MessageKind::kEncrypted;
  WORD flags = LoadBE16(header + 2);
  if (flags & MSG_FLAG_BINARY) return MessageKind::kBinary;
  if (flags & MSG_FLAG_CONTROL) return MessageKind::kControl;
  return MessageKind::kStructured;
}

ReadResult MessageReader::Next(std::vector<BYTE> *message) {
  m_offset = m_consumed;
  message->assign(kHeaderSize, 0);
  size_t got = std::fread(message->data(), 1, kHeaderSize, m_in);
  m_consumed += got;
  // Only a read that yields no byte at end of file is a clean end; zero bytes after a read error
  // report a truncated header.
  if (got == 0 && std::feof(m_in)) return ReadResult::kEnd;
  if (got < kHeaderSize) return Broken("truncated header at offset %" PRIu64 ": %zu of 16 bytes", m_offset, got);
  DWORD size = LoadBE32(message->data() + 4);
  const char *fault = HeaderFault(message->data());
  // Below 16 bytes the size cannot say where the next message starts.
  if (fault != nullptr && (!m_lenient || size < kHeaderSize))
    return Broken("impossible header at offset %" PRIu64 ": %s", m_offset, fault);
  // In lenient mode a faulty header whose size is at least 16 still has its body read, so the
  // stream stays aligned on the next message.
  if (!ReadBody(message, size)) return ReadResult::kBroken;
  if (fault == nullptr) return ReadResult::kMessage;
  // Broken only records the text here; its kBroken result is replaced by kUnreadable.
  Broken("impossible header at offset %" PRIu64 ": %s", m_offset, fault);
  return ReadResult::kUnreadable;
}

bool MessageReader::ReadBody(std::vector<BYTE> *message, DWORD size) {
  while (message->size() < size) {
    size_t before = message->size();
    size_t chunk = size - before < kChunk ? size - before : kChunk;
    message->resize(before + chunk);
    size_t n = std::fread(message->data() + before, 1, chunk, m_in);
    m_consumed += n;
    if (n < chunk) {
      Broken("truncated message at offset %" PRIu64 ": %zu of %u bytes", m_offset, before + n, size);
      return false;
    }
  }
  return true;
}

ReadResult MessageReader::Broken(const char *format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  // Text longer than 159 characters is cut off.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_fault = text;
  return ReadResult::kBroken;
}

}  // namespace zivo

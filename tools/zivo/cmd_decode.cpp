// zivo decode: reads wire messages back to back and prints each one.
#include <zivozazor/protocol.h>

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <toolkit.h>

#include "commands.h"
#include "xml_documents.h"

namespace {

// The library's own record walker, so that zivo shows exactly the records a receiver reads.
using zivozazor::toolkit::LoadBE16;
using zivozazor::toolkit::LoadBE32;
using zivozazor::toolkit::LoadBE64;
constexpr size_t kMessageHeaderSize = zivozazor::toolkit::kWireHeaderSize;

const char kUsage[] = "usage: zivo decode [--protocol 1|2] [--xml] [FILE|-]";

struct DecodeOptions {
  int version = 2;
  const char *path = "-";
  bool xml = false;  // each structured message as its XML document
};

// Returns 0 when the arguments are good, else the exit status to end with (usage: 2; --help: -1).
int ParseOptions(int argc, char **argv, DecodeOptions *options) {
  bool havePath = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "--help") == 0) {
      std::printf("%s\n", kUsage);
      return -1;
    }
    if (std::strcmp(arg, "--protocol") == 0) {
      if (++i == argc) return UsageError("decode: --protocol needs 1 or 2");
      if (std::strcmp(argv[i], "1") != 0 && std::strcmp(argv[i], "2") != 0)
        return UsageError("decode: protocol '%s' is not 1 or 2", argv[i]);
      options->version = argv[i][0] - '0';
    } else if (std::strcmp(arg, "--xml") == 0) {
      options->xml = true;
    } else if (arg[0] == '-' && arg[1] != 0) {
      return UsageError("decode: unknown option '%s'", arg);
    } else if (havePath) {
      return UsageError("decode: more than one input");
    } else {
      options->path = arg;
      havePath = true;
    }
  }
  return 0;
}

// Cuts whole messages out of a stream. The body is read in bounded chunks, so a hostile size field costs
// no more memory than the bytes that actually follow it.
class MessageReader {
 public:
  explicit MessageReader(std::FILE *in) : m_in(in) {}

  // True with a whole message in *message. False at the end: *status is 0 for a clean end of input, or
  // the exit status after the fault was reported.
  bool Next(std::vector<BYTE> *message, int *status) {
    *status = Read(message);
    return *status == kWhole;
  }

 private:
  static constexpr int kWhole = -1;
  static constexpr size_t kChunk = 1 << 20;

  int Read(std::vector<BYTE> *message) {
    message->assign(kMessageHeaderSize, 0);
    size_t got = std::fread(message->data(), 1, kMessageHeaderSize, m_in);
    if (got == 0 && std::feof(m_in)) return 0;
    if (got < kMessageHeaderSize) {
      std::fflush(stdout);  // the whole messages before the fault come first
      return Failure("decode: truncated header at offset %" PRIu64 ": %zu of 16 bytes", m_offset, got);
    }
    DWORD size = LoadBE32(message->data() + 4);
    if (const char *fault = HeaderFault(message->data())) {
      std::fflush(stdout);
      return Failure("decode: impossible header at offset %" PRIu64 ": %s", m_offset, fault);
    }
    while (message->size() < size) {
      size_t before = message->size();
      size_t chunk = size - before < kChunk ? size - before : kChunk;
      message->resize(before + chunk);
      size_t n = std::fread(message->data() + before, 1, chunk, m_in);
      if (n < chunk) {
        std::fflush(stdout);
        return Failure("decode: truncated message at offset %" PRIu64 ": %zu of %u bytes", m_offset,
                       before + n, size);
      }
    }
    m_offset += size;
    return kWhole;
  }

  static const char *HeaderFault(const BYTE *header) {
    WORD flags = LoadBE16(header + 2);
    DWORD size = LoadBE32(header + 4);
    if (size < kMessageHeaderSize) return "size below 16";
    if ((flags & MSG_FLAG_BINARY) && kMessageHeaderSize + QWORD{LoadBE32(header + 12)} > size)
      return "binary payload larger than the size";
    if (!(flags & MSG_FLAG_BINARY) && (flags & MSG_FLAG_CONTROL) && size != kMessageHeaderSize)
      return "control message larger than its header";
    return nullptr;
  }

  std::FILE *m_in;
  QWORD m_offset = 0;
};

void PrintFlags(WORD flags) {
  static const struct {
    WORD bit;
    const char *name;
  } kFlags[] = {{MSG_FLAG_BINARY, "MSG_FLAG_BINARY"},
                {MSG_FLAG_END_OF_FILE, "MSG_FLAG_END_OF_FILE"},
                {MSG_FLAG_DONT_ENCRYPT, "MSG_FLAG_DONT_ENCRYPT"},
                {MSG_FLAG_END_OF_SEQUENCE, "MSG_FLAG_END_OF_SEQUENCE"},
                {MSG_FLAG_REVERSE_ORDER, "MSG_FLAG_REVERSE_ORDER"},
                {MSG_FLAG_CONTROL, "MSG_FLAG_CONTROL"}};
  const char *separator = "";
  for (const auto &f : kFlags) {
    if (flags & f.bit) std::printf("%s%s", separator, f.name), separator = "|";
    flags = static_cast<WORD>(flags & ~f.bit);
  }
  if (flags || !*separator) std::printf("%s0x%04X", separator, flags);
}

void PutUtf8(char32_t c) {
  char bytes[4];
  size_t length = zivozazor::toolkit::EncodeUtf8(c, bytes);
  std::fwrite(bytes, 1, length, stdout);
}

// The text in quotes: controls, quote and backslash escaped, lone surrogates shown as \uXXXX.
void PrintText(const BYTE *units, size_t count) {
  std::putchar('"');
  for (size_t i = 0; i < count;) {
    char32_t c = zivozazor::toolkit::NextCodePoint(units, count, &i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      std::printf("\\u%04X", static_cast<unsigned>(c));
    } else if (c == '"' || c == '\\') {
      std::printf("\\%c", static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      std::printf("\\x%02X", static_cast<unsigned>(c));
    } else {
      PutUtf8(c);
    }
  }
  std::putchar('"');
}

void PrintVariable(const zivozazor::toolkit::WireRecord &r) {
  std::printf("  %u ", r.id);
  const char *typeName = zivozazor::toolkit::DataTypeName(r.type);
  if (typeName == nullptr) {
    std::printf("type%u ", r.type);
    PrintHex(r.data, r.dataLength);  // carried as raw bytes
    std::putchar('\n');
    return;
  }
  std::printf("%s ", typeName);
  switch (r.type) {
    case DT_INT32: std::printf("%u", LoadBE32(r.data)); break;
    case DT_INT16: std::printf("%u", LoadBE16(r.data)); break;
    case DT_INT64: std::printf("%" PRIu64, LoadBE64(r.data)); break;
    case DT_FLOAT: {
      QWORD bits = LoadBE64(r.data);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      std::printf("%.17g", d);
      break;
    }
    case DT_STRING: PrintText(r.data, r.dataLength / 2); break;
    case DT_BINARY:
      std::printf("%zu ", r.dataLength);
      PrintHex(r.data, r.dataLength);
      break;
  }
  std::putchar('\n');
}

void PrintMessage(const std::vector<BYTE> &message, int version) {
  const BYTE *m = message.data();
  WORD flags = LoadBE16(m + 2);
  DWORD count = LoadBE32(m + 12);
  char name[64];
  std::printf("%s flags=", VADEMessageCodeName(LoadBE16(m), name));
  PrintFlags(flags);
  std::printf(" size=%zu id=%u count=%u\n", message.size(), LoadBE32(m + 8), count);
  if (flags & MSG_FLAG_BINARY) {
    std::printf("  binary payload %u bytes\n", count);
    return;
  }
  if (flags & MSG_FLAG_CONTROL) {
    std::printf("  control data 0x%08X\n", count);
    return;
  }
  zivozazor::toolkit::RecordWalker walker(m, static_cast<DWORD>(message.size()), count, version);
  zivozazor::toolkit::WireRecord record;
  while (walker.Next(&record)) PrintVariable(record);
  if (walker.RecordsRead() < count) {
    std::printf("  (%u of %u declared records present)\n", walker.RecordsRead(), count);
  }
}

// A binary or control message has no XML form; a comment keeps it visible without breaking the documents.
// Flags are not part of the XML form either: an instruction after the declaration carries them for encode.
void PrintMessageXml(std::vector<BYTE> &message, int version) {
  WORD flags = LoadBE16(message.data() + 2);
  if (flags & (MSG_FLAG_BINARY | MSG_FLAG_CONTROL)) {
    char name[64];
    std::printf("<!-- %s: %s message, no XML form -->\r\n", VADEMessageCodeName(LoadBE16(message.data()), name),
                (flags & MSG_FLAG_BINARY) ? "binary" : "control");
    return;
  }
  DAZOMessage msg(reinterpret_cast<DAZO_MESSAGE *>(message.data()), version);
  char *xml = msg.CreateXML();
  const char *root = std::strstr(xml, "?>\r\n");
  if (flags != 0 && root != nullptr) {
    root += 4;
    std::fwrite(xml, 1, static_cast<size_t>(root - xml), stdout);
    std::printf("<?%s flags=\"0x%04X\"?>\r\n", kFlagsInstruction, flags);
    std::fputs(root, stdout);
  } else {
    std::fputs(xml, stdout);
  }
  std::free(xml);
}

}  // namespace

int CmdDecode(int argc, char **argv) {
  DecodeOptions options;
  if (int status = ParseOptions(argc, argv, &options)) return status < 0 ? 0 : status;
  bool useStdin = std::strcmp(options.path, "-") == 0;
  std::FILE *in = useStdin ? stdin : std::fopen(options.path, "rb");
  // A folder opens but cannot be read; say what it is rather than that its first header is short.
  struct stat info;
  if (in && !useStdin && fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(in);
    in = nullptr;
    errno = EISDIR;
  }
  if (!in) return Failure("decode: cannot open '%s': %s", options.path, std::strerror(errno));
  MessageReader reader(in);
  std::vector<BYTE> message;
  int status;
  while (reader.Next(&message, &status)) {
    if (options.xml) {
      PrintMessageXml(message, options.version);
    } else {
      PrintMessage(message, options.version);
    }
  }
  if (!useStdin) std::fclose(in);
  return status;
}

// zivo decode: reads wire messages back to back and prints each one.
#include <zivozazor/protocol.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <toolkit.h>

#include "commands.h"
#include "hexdump.h"
#include "json_output.h"
#include "progress.h"
#include "wire_reader.h"
#include "xml_documents.h"

namespace {

using zivozazor::toolkit::LoadBE16;
using zivozazor::toolkit::LoadBE32;
using zivozazor::toolkit::LoadBE64;

// Smaller inputs are decoded before a bar would be worth looking at.
constexpr QWORD kProgressThreshold = 4u << 20;

struct DecodeOptions {
  int version = 2;
  const char *path = "-";
  bool xml = false;   // each structured message as its XML document
  bool json = false;  // each message as one line of JSON
  bool hex = false;   // each message's bytes too
};

// Returns 0 when the arguments are good, else the exit status of the usage error.
int ParseOptions(int argc, char **argv, DecodeOptions *options) {
  bool havePath = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "--protocol") == 0) {
      if (++i == argc) return UsageError("decode: --protocol needs 1 or 2");
      if (std::strcmp(argv[i], "1") != 0 && std::strcmp(argv[i], "2") != 0)
        return UsageError("decode: protocol '%s' is not 1 or 2", argv[i]);
      options->version = argv[i][0] - '0';
    } else if (std::strcmp(arg, "--xml") == 0) {
      options->xml = true;
    } else if (std::strcmp(arg, "--json") == 0) {
      options->json = true;
    } else if (std::strcmp(arg, "-x") == 0) {
      options->hex = true;
    } else if (arg[0] == '-' && arg[1] != 0) {
      return UsageError("decode: unknown option '%s'", arg);
    } else if (havePath) {
      return UsageError("decode: more than one input");
    } else {
      options->path = arg;
      havePath = true;
    }
  }
  if (options->xml && options->json) return UsageError("decode: --xml and --json exclude each other");
  // Dump lines between the documents would keep encode from reading them back.
  if (options->xml && options->hex) return UsageError("decode: -x does not go with --xml");
  return 0;
}

void PrintFlags(WORD flags) {
  const char *separator = "";
  for (const zivo::FlagName &f : zivo::kFlagNames) {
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
  zivo::CodeName(LoadBE16(m), name);
  // An envelope's flags, id and count are cipher text.
  if (zivo::KindOf(m) == zivo::MessageKind::kEncrypted) {
    std::printf("%s size=%zu\n", name, message.size());
    zivo::SealedFields sealed;
    if (zivo::ReadSealedFields(m, message.size(), &sealed)) {
      std::printf("  sealed envelope (AES-256-GCM) from the %s, counter %llu, %zu bytes of cipher text, tag %s\n",
                  sealed.sealer, static_cast<unsigned long long>(sealed.counter), sealed.cipherLength,
                  zivo::HexText(sealed.tag, 16).c_str());
    }
    std::printf("  %s\n", zivo::BodyFault(m, message.size(), version).c_str());
    return;
  }
  std::printf("%s flags=", name);
  PrintFlags(flags);
  std::printf(" size=%zu id=%u count=%u\n", message.size(), LoadBE32(m + 8), count);
  switch (zivo::KindOf(m)) {
    case zivo::MessageKind::kBinary: std::printf("  binary payload %u bytes\n", count); return;
    case zivo::MessageKind::kControl: std::printf("  control data 0x%08X\n", count); return;
    default: break;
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
  zivo::MessageKind kind = zivo::KindOf(message.data());
  if (kind != zivo::MessageKind::kStructured) {
    static const char *const kKindNames[] = {"structured", "binary", "control", "encrypted"};
    char name[64];
    std::printf("<!-- %s: %s message, no XML form -->\r\n", zivo::CodeName(LoadBE16(message.data()), name),
                kKindNames[static_cast<int>(kind)]);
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

// A bar only where someone watches stderr while the output goes elsewhere, and only for a file whose
// size is known and large enough to take a while.
std::unique_ptr<zivo::ProgressBar> ProgressFor(std::FILE *in) {
  struct stat info;
  if (!isatty(STDERR_FILENO) || isatty(STDOUT_FILENO) || fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<QWORD>(info.st_size) <= kProgressThreshold)
    return nullptr;
  return std::make_unique<zivo::ProgressBar>(static_cast<QWORD>(info.st_size));
}

void PrintOne(std::vector<BYTE> &message, QWORD offset, const DecodeOptions &options) {
  if (options.json) {
    std::puts(zivo::MessageJson(message.data(), message.size(), offset, options.version, options.hex).c_str());
    return;
  }
  if (options.xml) {
    PrintMessageXml(message, options.version);
    return;
  }
  PrintMessage(message, options.version);
  if (options.hex) std::fputs(zivo::HexDump(message.data(), message.size(), offset).c_str(), stdout);
}

// Reads and prints every message; returns the exit status. With --json a message that cannot be read is
// an object of its own and the stream goes on where its size allows; otherwise the first fault ends it.
int DecodeStream(std::FILE *in, const DecodeOptions &options) {
  zivo::MessageReader reader(in, options.json);
  std::unique_ptr<zivo::ProgressBar> bar = ProgressFor(in);
  std::vector<BYTE> message;
  int status = 0;
  for (;;) {
    zivo::ReadResult result = reader.Next(&message);
    if (bar) bar->Update(reader.Consumed());
    if (result == zivo::ReadResult::kEnd) break;
    if (result == zivo::ReadResult::kMessage) {
      PrintOne(message, reader.Offset(), options);
      // Printed as far as it goes, but not read whole: the exit status says so, in every output form.
      std::string fault = zivo::BodyFault(message.data(), message.size(), options.version);
      if (!fault.empty()) {
        std::fflush(stdout);
        status = Failure("decode: message at offset %" PRIu64 ": %s", reader.Offset(), fault.c_str());
      }
      continue;
    }
    bool whole = result == zivo::ReadResult::kUnreadable;
    if (options.json) {
      std::puts(zivo::FaultJson(reader.Offset(), reader.Fault(), whole ? message.data() : nullptr, message.size(),
                                options.hex)
                    .c_str());
    }
    std::fflush(stdout);  // the messages before the fault come first
    status = Failure("decode: %s", reader.Fault().c_str());
    if (!whole) break;
  }
  if (std::fflush(stdout) != 0) return Failure("decode: cannot write the output");
  return status;
}

}  // namespace

int CmdDecode(int argc, char **argv) {
  DecodeOptions options;
  if (int status = ParseOptions(argc, argv, &options)) return status;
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
  int status = DecodeStream(in, options);
  if (!useStdin) std::fclose(in);
  return status;
}

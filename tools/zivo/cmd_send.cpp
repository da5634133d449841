// zivo send [--host H] [--port P] [--key FILE] [--timeout MS] FILE.xml|-: one request, its answer as XML.
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vade_link.h"

bool ParsePortOption(const char *text, unsigned short *port);

namespace {

std::string ReadAll(const char *path) {
  std::FILE *file = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
  std::string text;
  if (file == nullptr) return text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
  if (file != stdin) std::fclose(file);
  return text;
}

}  // namespace

int CmdSend(int argc, char **argv) {
  const char *host = "127.0.0.1";
  unsigned short port = zivo::kDefaultPort;
  const char *keyPath = nullptr;
  const char *input = nullptr;
  unsigned long timeout = 10000;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
      host = argv[++i];
    } else if (std::strcmp(argv[i], "--port") == 0) {
      if (!ParsePortOption(i + 1 < argc ? argv[++i] : nullptr, &port)) return UsageError("send: --port takes 0 to 65535");
    } else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
      keyPath = argv[++i];
    } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout = std::strtoul(argv[++i], nullptr, 10);
    } else if (input == nullptr && (argv[i][0] != '-' || argv[i][1] == 0)) {
      input = argv[i];
    } else {
      return UsageError("send: unknown argument '%s'", argv[i]);
    }
  }
  if (input == nullptr) return UsageError("send: missing FILE.xml");
  std::string xml = ReadAll(input);
  if (xml.empty()) return Failure("send: cannot read %s", input);
  InitCryptoLib(0x1F);
  RSA *key = nullptr;
  if (keyPath != nullptr && (key = LoadRSAKeys(keyPath)) == nullptr) return Failure("send: %s is not a key file", keyPath);

  zivo::Client client;
  std::string error;
  if (!client.Connect(host, port, static_cast<DWORD>(timeout), &error)) {
    zivo::FreeKeyPair(key);
    return Failure("send: %s", error.c_str());
  }
  if (key != nullptr) {
    int cipher = client.ExchangeKeys(key, static_cast<DWORD>(timeout));
    zivo::FreeKeyPair(key);
    if (cipher < 0) return Failure("send: the key exchange failed");
  } else {
    client.StartReading();
  }
  DAZOMessage request(xml.c_str());
  DAZOMessage *answer = client.Request(request, CMD_REQUEST_COMPLETED, static_cast<DWORD>(timeout));
  if (answer == nullptr) return Failure("send: no answer within %lu ms", timeout);
  char *text = answer->CreateXML();
  delete answer;
  if (text == nullptr) return Failure("send: out of memory");
  std::printf("%s\n", text);
  std::free(text);
  return 0;
}

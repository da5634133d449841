// zivo send [--host H] [--port P] [--key FILE] [--timeout MS] FILE.xml|-: each message of the file in turn,
// under its own id, and every answer to it as XML.
#include "commands.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "message_documents.h"
#include "vade_link.h"

namespace {

// An hour: longer than any server takes to answer, short enough that a mistyped value is caught.
const unsigned long kMaxTimeoutMs = 3600000;

struct SendOptions {
  const char *host = "127.0.0.1";
  unsigned short port = zivo::kDefaultPort;
  const char *keyPath = nullptr;
  const char *input = nullptr;
  unsigned long timeout = 10000;
};

// 0, or the exit status of a usage error.
int ParseOptions(int argc, char **argv, SendOptions *options) {
  for (int i = 1; i < argc; i++) {
    const char *name = argv[i];
    if (name[0] != '-' || name[1] == 0) {
      if (options->input != nullptr) return UsageError("send: more than one FILE.xml given ('%s')", name);
      options->input = name;
      continue;
    }
    const char *value = i + 1 < argc ? argv[++i] : nullptr;
    if (std::strcmp(name, "--host") == 0 && value != nullptr) {
      options->host = value;
    } else if (std::strcmp(name, "--port") == 0) {
      if (!ParsePortOption(value, &options->port)) return UsageError("send: --port takes 0 to 65535");
    } else if (std::strcmp(name, "--key") == 0 && value != nullptr) {
      options->keyPath = value;
    } else if (std::strcmp(name, "--timeout") == 0) {
      if (!ParseDecimal(value, 1, kMaxTimeoutMs, &options->timeout)) {
        return UsageError("send: --timeout takes 1 to %lu milliseconds", kMaxTimeoutMs);
      }
    } else {
      return UsageError("send: unknown argument '%s'", name);
    }
  }
  if (options->input == nullptr) return UsageError("send: missing FILE.xml");
  return 0;
}

// The key pair of path; null after saying why.
RSA *LoadKey(const char *path) {
  std::FILE *file = std::fopen(path, "rb");
  if (file == nullptr) {
    Failure("send: cannot open '%s': %s", path, std::strerror(errno));
    return nullptr;
  }
  std::fclose(file);
  RSA *key = LoadRSAKeys(path);
  if (key == nullptr) Failure("send: '%s' is not a key file", path);
  return key;
}

// Connected, with the session key agreed when a key is given; 0 or the exit status of a failure.
int Open(zivo::Client *client, const SendOptions &options) {
  RSA *key = nullptr;
  if (options.keyPath != nullptr && (key = LoadKey(options.keyPath)) == nullptr) return 1;
  std::string error;
  DWORD timeout = static_cast<DWORD>(options.timeout);
  if (!client->Connect(options.host, options.port, timeout, &error)) {
    zivo::FreeKeyPair(key);
    return Failure("send: %s", error.c_str());
  }
  if (key != nullptr) {
    int cipher = client->ExchangeKeys(key, timeout);
    zivo::FreeKeyPair(key);
    if (cipher < 0) return Failure("send: the key exchange failed");
  } else {
    client->StartReading();
  }
  client->UseInbox();
  return 0;
}

// Prints every answer to the message of id: one, or each slice of a table up to its last.
int PrintAnswers(zivo::Client *client, DWORD id, unsigned long timeout) {
  for (;;) {
    bool ended = false;
    std::unique_ptr<DAZOMessage> answer(client->NextMessage(static_cast<DWORD>(timeout), &ended));
    if (ended) return Failure("send: the server closed the connection before answering message %u", id);
    if (answer == nullptr) return Failure("send: no answer to message %u within %lu ms", id, timeout);
    if (answer->GetId() != id) continue;  // late slices or chunks of an earlier request
    char *text = answer->CreateXML();
    if (text == nullptr) return Failure("send: out of memory");
    std::printf("%s\n", text);
    std::free(text);
    if (answer->GetCode() != CMD_TABLE_DATA || answer->IsEndOfSequence()) return 0;
  }
}

}  // namespace

int CmdSend(int argc, char **argv) {
  SendOptions options;
  if (int status = ParseOptions(argc, argv, &options)) return status;
  InitCryptoLib(0x1F);
  std::unique_ptr<zivo::Client> client;
  // Each document is checked whole before it goes out, as encode writes each once checked: a fault stops
  // the file where it stands, after the answers to those before it. The connection is made for the first
  // document, so a file without one is refused without connecting.
  return ForEachWireMessage("send", options.input, 0, [&](DAZO_MESSAGE *wire) {
    if (!client) {
      client.reset(new zivo::Client);
      if (int status = Open(client.get(), options)) return status;
    }
    if (!client->link()->SendWire(wire)) return Failure("send: cannot send to %s: %s", options.host, std::strerror(errno));
    return PrintAnswers(client.get(), ntohl(wire->id), options.timeout);
  });
}

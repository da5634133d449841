// A program of the suite as it would be written outside this tree: only the library's headers and the
// flags its package files give, no crypto library of its own. With a key file as argument it also agrees
// on a session key with itself and seals one message under it.
#include <zivozazor/zivozazor.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Requester and responder in one process: request, answer, both contexts, one message sealed and opened.
bool KeyExchange(const char *keyFile) {
  RSA *key = LoadRSAKeys(keyFile);
  if (key == nullptr) return false;
  InitCryptoLib(0x0F);
  DAZOMessage request;
  PrepareKeyRequestMsg(&request, key);
  request.SetId(7);
  DAZO_ENCRYPTION_CONTEXT *responder = nullptr;
  DAZO_ENCRYPTION_CONTEXT *requester = nullptr;
  DAZOMessage *answer = nullptr;
  DAZOMessage *unused = nullptr;
  bool agreed = SetupEncryptionContext(&request, &responder, &answer, nullptr, 2) == RC_SUCCESS &&
                SetupEncryptionContext(answer, &requester, &unused, key, 2) == RC_SUCCESS;
  bool opened = false;
  if (agreed) {
    DAZOMessage plain;
    plain.SetCode(CMD_LOGIN);
    plain.SetVariable(1, "sealed");
    DAZO_MESSAGE *wire = plain.CreateMessage();
    DAZO_MESSAGE *sealed = wire != nullptr ? DAZOEncryptMessage(responder, wire) : nullptr;
    if (sealed != nullptr) {
      BYTE *scratch = static_cast<BYTE *>(malloc(ntohl(sealed->size)));
      opened = scratch != nullptr && DAZODecryptMessage(requester, sealed, scratch) &&
               std::memcmp(sealed, wire, ntohl(wire->size)) == 0;
      free(scratch);
    }
    free(sealed);
    free(wire);
  }
  delete answer;
  delete unused;
  DestroyEncryptionContext(responder);
  DestroyEncryptionContext(requester);
  ReleaseRSAKeys(key);
  return agreed && opened;
}

}  // namespace

int main(int argc, char **argv) {
  DAZOMessage msg;
  msg.SetCode(CMD_LOGIN);
  msg.SetVariable(1, 42);
  DAZO_MESSAGE *raw = msg.CreateMessage();
  DAZOMessage back(raw, 2);
  free(raw);
  char name[64];
  std::printf("%s %u\n", VADEMessageCodeName(back.GetCode(), name), back.GetVariableLong(1));
  bool keys = true;
  if (argc > 1) {
    keys = KeyExchange(argv[1]);
    std::printf("key exchange: %s\n", keys ? "sealed and opened" : "failed");
  }
  return back.GetVariableLong(1) == 42 && keys ? 0 : 1;
}

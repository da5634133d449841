// A program of the suite as it would be written outside this tree: only the installed headers and library.
#include <zivozazor/zivozazor.h>

#include <cstdio>
#include <cstdlib>

int main() {
  DAZOMessage msg;
  msg.SetCode(CMD_LOGIN);
  msg.SetVariable(1, static_cast<DWORD>(42));
  DAZO_MESSAGE *raw = msg.CreateMessage();
  DAZOMessage back(raw, 2);
  free(raw);
  char name[64];
  std::printf("%s %u\n", VADEMessageCodeName(back.GetCode(), name), back.GetVariableLong(1));
  return back.GetVariableLong(1) == 42 ? 0 : 1;
}

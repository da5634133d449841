// The agent extension interface. It lives here rather than beside the rest of the platform support
// because it strips arguments with StrStrip.
#include <zivozazor/platform.h>
#include <zivozazor/util.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The host's callbacks, replaced together by InitSubAgentAPI. Each wrapper reads its pointer into
// a local once, so the null test and the call use the same value.
struct AgentCallbacks {
  AgentWriteLogCallback writeLog;
  AgentSendTrapCallback sendTrap;
  AgentSendTrap2Callback sendTrap2;
  AgentSendFileCallback sendFile;
  AgentPushDataCallback pushData;
};

// All null until InitSubAgentAPI runs: until then logs and traps are dropped and the BOOL calls
// return FALSE.
AgentCallbacks g_agent = {nullptr, nullptr, nullptr, nullptr, nullptr};

// The log writer's debug event type, which the agent's writeLog receives as the level of debug texts.
const int kDebugEventType = 0x80;
const size_t kLogTextSize = 4096;
const size_t kPushTextSize = 64;

// Formats into a 4096-byte buffer and cuts longer texts; a null format or a formatting error still
// sends the log, with empty text.
void ForwardLog(int level, int debugLevel, const char *format, va_list args) {
  AgentWriteLogCallback writeLog = g_agent.writeLog;
  if (writeLog == nullptr) return;
  char text[kLogTextSize];
  if (format == nullptr || std::vsnprintf(text, sizeof(text), format, args) < 0) text[0] = '\0';
  writeLog(level, debugLevel, text);
}

// The typed values as text in a 64-byte buffer; a longer text (a huge double in fixed notation) is cut.
__attribute__((format(printf, 2, 3))) BOOL PushFormatted(const char *parameter, const char *format, ...) {
  char text[kPushTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Goes through AgentPushParameterData, so without a pushData callback every typed variant
  // returns FALSE.
  return AgentPushParameterData(parameter, text);
}

}  // namespace

void InitSubAgentAPI(AgentWriteLogCallback writeLog, AgentSendTrapCallback sendTrap,
                     AgentSendTrap2Callback sendTrap2, AgentSendFileCallback sendFile,
                     AgentPushDataCallback pushData) {
  g_agent = AgentCallbacks{writeLog, sendTrap, sendTrap2, sendFile, pushData};
}

void AgentWriteLog(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  ForwardLog(level, 0, format, args);
  va_end(args);
}

void AgentWriteLog2(int level, const char *format, va_list args) { ForwardLog(level, 0, format, args); }

void AgentWriteDebugLog(int debugLevel, const char *format, ...) {
  va_list args;
  va_start(args, format);
  ForwardLog(kDebugEventType, debugLevel, format, args);
  va_end(args);
}

void AgentWriteDebugLog2(int debugLevel, const char *format, va_list args) {
  ForwardLog(kDebugEventType, debugLevel, format, args);
}

void AgentSendTrap(DWORD event, const char *format, ...) {
  AgentSendTrapCallback sendTrap = g_agent.sendTrap;
  if (sendTrap == nullptr) return;
  va_list args;
  va_start(args, format);
  sendTrap(event, format, args);
  va_end(args);
}

void AgentSendTrap2(DWORD event, int count, char **args) {
  AgentSendTrap2Callback sendTrap2 = g_agent.sendTrap2;
  if (sendTrap2 != nullptr) sendTrap2(event, count, args);
}

BOOL AgentSendFileToServer(void *context, DWORD id, const char *fileName, long value) {
  AgentSendFileCallback sendFile = g_agent.sendFile;
  // A null context or file name is refused here with FALSE and never reaches the callback.
  if (sendFile == nullptr || context == nullptr || fileName == nullptr) return FALSE;
  return sendFile(context, id, fileName, value);
}

BOOL AgentPushParameterData(const char *parameter, const char *value) {
  AgentPushDataCallback pushData = g_agent.pushData;
  return pushData != nullptr ? pushData(parameter, value) : FALSE;
}

BOOL AgentPushParameterDataInt32(const char *parameter, LONG value) {
  return PushFormatted(parameter, "%" PRId32, value);
}

BOOL AgentPushParameterDataUInt32(const char *parameter, DWORD value) {
  return PushFormatted(parameter, "%" PRIu32, value);
}

BOOL AgentPushParameterDataInt64(const char *parameter, INT64 value) {
  return PushFormatted(parameter, "%" PRId64, value);
}

BOOL AgentPushParameterDataUInt64(const char *parameter, QWORD value) {
  return PushFormatted(parameter, "%" PRIu64, value);
}

BOOL AgentPushParameterDataDouble(const char *parameter, double value) {
  return PushFormatted(parameter, "%f", value);
}

// Copies the index-th argument, counted from 1, of a list in parentheses. Quotes group text,
// commas inside them included, and are not copied. With "f(a, 'b,c')" and index 2, the first ','
// makes counter 2, then " b,c" is copied with the space before the quote, and ')' ends the copy.
BOOL AgentGetParameterArg(const char *param, int index, char *arg, int maxSize) {
  if (param == nullptr || arg == nullptr || maxSize < 1) return FALSE;
  arg[0] = '\0';
  // '(' is never part of a multi-byte UTF-8 character, so a byte search is multibyte-aware.
  const char *open = std::strchr(param, '(');
  // Without an argument list the result is an empty arg and TRUE.
  if (open == nullptr) return TRUE;
  // One byte is kept for the terminator; characters beyond room are dropped and the call still
  // returns TRUE.
  const size_t room = static_cast<size_t>(maxSize) - 1;
  size_t copied = 0;
  int counter = 1;
  char quote = 0;  // the closing quote of the quoted state, 0 in the plain state
  for (const char *p = open + 1;; ++p) {
    const char c = *p;
    // The list is not closed: the text copied so far is kept, unstripped, and the result is FALSE.
    if (c == '\0') {
      arg[copied] = '\0';
      return FALSE;
    }
    if (quote == 0) {
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c == ')' || c == ',') {
        if (counter == index) break;
        // A ')' before the index-th argument means there is no such argument, which is not an
        // error; in a closed list an index below 1 always ends here.
        if (c == ')') {
          arg[0] = '\0';
          return TRUE;
        }
        ++counter;
        continue;
      }
    } else if (c == quote) {
      quote = 0;
      continue;
    }
    if (counter == index && copied < room) arg[copied++] = c;
  }
  arg[copied] = '\0';
  // Spaces next to commas and quotes were copied as part of the argument; only the finished text
  // goes through StrStrip.
  StrStrip(arg);
  return TRUE;
}

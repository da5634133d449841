// Argument texts, message texts and stamps of log records (see log_format.h).
#include "log/log_format.h"

#include <zivozazor/platform.h>
#include <zivozazor/util.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/memory.h"

namespace zivozazor::detail {
namespace {

char *DuplicateText(const char *text) {
  size_t len = strlen(text);
  char *copy = AllocArray<char>(len + 1);
  if (copy != nullptr) memcpy(copy, text, len + 1);
  return copy;
}

char *ArgumentText(char letter, va_list &args) {
  char buffer[256];
  switch (letter) {
    case 's': {
      const char *s = va_arg(args, const char *);
      return DuplicateText(s != nullptr ? s : "(null)");
    }
    case 'd':
      snprintf(buffer, sizeof buffer, "%d", va_arg(args, int));
      break;
    case 'x':
      snprintf(buffer, sizeof buffer, "0x%08X", va_arg(args, unsigned));
      break;
    case 'a':
      IpToStr(va_arg(args, unsigned), buffer);
      break;
    case 'e':
      GetSystemErrorText(va_arg(args, unsigned), buffer, sizeof buffer);
      break;
    default:
      snprintf(buffer, sizeof buffer, "BAD FORMAT (0x%08X)", va_arg(args, unsigned));
      break;
  }
  return DuplicateText(buffer);
}

// The marker at text ("%" already seen at text[-1]): its argument number and length, or 0.
int MarkerNumber(const char *text, size_t *length) {
  if (text[0] < '1' || text[0] > '9') return 0;
  int n = text[0] - '0';
  *length = 1;
  // Two digits when they still name an argument: %16 is the sixteenth, %17 the first and a '7'.
  if (text[1] >= '0' && text[1] <= '9' && n * 10 + (text[1] - '0') <= kMaxLogArguments) {
    n = n * 10 + (text[1] - '0');
    *length = 2;
  }
  return n;
}

// Expands template into out (when not null) and returns the length, stopping at the first line end.
size_t Expand(const char *text, const LogArguments &args, char *out) {
  size_t len = 0;
  auto put = [&](const char *s, size_t n) {
    if (out != nullptr) memcpy(out + len, s, n);
    len += n;
  };
  for (const char *p = text; *p != 0 && *p != '\r' && *p != '\n'; ++p) {
    if (*p != '%') {
      put(p, 1);
      continue;
    }
    if (p[1] == '%') {
      put("%", 1);
      ++p;
      continue;
    }
    size_t markerLength = 0;
    int n = MarkerNumber(p + 1, &markerLength);
    if (n >= 1 && n <= args.count) {
      const char *value = args.text[n - 1];
      // An argument with a line end would start a second record line; the record stops there.
      size_t valueLength = strcspn(value, "\r\n");
      put(value, valueLength);
      if (value[valueLength] != 0) return len;
      p += markerLength;
    } else {
      put(p, 1);
    }
  }
  return len;
}

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

LogArguments::~LogArguments() {
  for (int i = 0; i < count; ++i) free(text[i]);
}

bool BuildLogArguments(const char *format, va_list args, LogArguments *out) {
  if (format == nullptr) return true;
  va_list copy;
  va_copy(copy, args);
  bool ok = true;
  for (int i = 0; format[i] != 0 && i < kMaxLogArguments; ++i) {
    char *text = ArgumentText(format[i], copy);
    if (text == nullptr) {
      ok = false;
      break;
    }
    out->text[out->count++] = text;
  }
  va_end(copy);
  return ok;
}

char *FormatLogRecord(const char *catalogueText, DWORD messageId, const LogArguments &args, size_t room,
                      size_t *length) {
  char fallback[64];
  if (catalogueText == nullptr) {
    snprintf(fallback, sizeof fallback, "MSG 0x%08X - Unable to find message text", messageId);
    catalogueText = fallback;
  }
  size_t len = Expand(catalogueText, args, nullptr);
  size_t bytes = room + len + 2;
  char *block = AllocArray<char>(bytes);
  if (block == nullptr) return nullptr;
  Expand(catalogueText, args, block + room);
  block[room + len] = '\n';
  block[room + len + 1] = 0;
  *length = len + 1;
  return block;
}

size_t FormatLogStamp(time_t t, char *buffer, size_t size) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) memset(&local, 0, sizeof local);
  int n = snprintf(buffer, size, "%02d-%s-%04d %02d:%02d:%02d", local.tm_mday, kMonths[local.tm_mon % 12],
                   local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

}  // namespace zivozazor::detail

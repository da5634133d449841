// Argument texts, message texts and stamps of log records (see log_format.h).
#include "log/log_format.h"

#include <zivozazor/platform.h>
#include <zivozazor/util.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/memory.h"
#include "util/utf.h"

namespace zivozazor::detail {
namespace {

// Inserted texts come from callers and so from peers; a record must stay one line of printable text on
// any terminal or viewer that shows the log. Escaped are the C0 controls but tab (CR and LF end the
// record instead), DEL, the C1 controls, and the line and paragraph separators that viewers break at.
bool IsEscapedByte(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F; }
bool IsEscapedCharacter(char32_t cp) { return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

const char kHexDigits[] = "0123456789ABCDEF";

// Writes text[0 .. len) to out (when not null) with "\xNN" for escaped bytes and for bytes that are not
// well-formed UTF-8 (a terminal in an 8-bit mode takes 0x80 ... 0x9F as C1 controls), "\uNNNN" for escaped
// characters; returns the length.
size_t Escape(const char *text, size_t len, char *out) {
  auto p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = p + len;
  size_t n = 0;
  auto put = [&](char c) {
    if (out != nullptr) out[n] = c;
    ++n;
  };
  auto putEscape = [&](char kind, char32_t value, int digits) {
    put('\\');
    put(kind);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) put(kHexDigits[(value >> shift) & 15]);
  };
  while (p < end) {
    char32_t cp = *p;
    size_t bytes = *p < 0x80 ? 1 : Utf8CharAt(p, end, &cp);
    if (bytes == 0 || IsEscapedByte(*p)) {
      putEscape('x', *p++, 2);
    } else if (IsEscapedCharacter(cp)) {
      putEscape('u', cp, 4);
      p += bytes;
    } else {
      for (size_t i = 0; i < bytes; ++i) put(static_cast<char>(*p++));
    }
  }
  return n;
}

bool IsPlainAscii(const char *text, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// A malloc copy of text as the record shows it (see Escape). Plain ASCII, the common case, is copied
// without the escaping passes, which would cost every record.
char *InsertText(const char *text) {
  size_t len = strlen(text);
  bool plain = IsPlainAscii(text, len);
  size_t escaped = plain ? len : Escape(text, len, nullptr);
  char *copy = AllocArray<char>(escaped + 1);
  if (copy == nullptr) return nullptr;
  if (plain) {
    memcpy(copy, text, len);
  } else {
    Escape(text, len, copy);
  }
  copy[escaped] = 0;
  return copy;
}

char *ArgumentText(char letter, va_list &args) {
  char buffer[256];
  switch (letter) {
    case 's': {
      const char *s = va_arg(args, const char *);
      return InsertText(s != nullptr ? s : "(null)");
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
  return InsertText(buffer);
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

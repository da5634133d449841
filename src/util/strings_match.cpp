#include <zivozazor/util.h>

#include "util/numconv.h"
#include "util/regex_weight.h"

#include <regex.h>

#include <cstring>
#include <string>

namespace {

// Matches the whole of s against the wildcard pattern p, both already case folded as wanted. A '*' takes
// the string up to the last non-overlapping occurrence of the literal after it, with no backtracking.
bool MatchWildcard(const char *p, const char *s) {
  while (*p) {
    if (*p == '?') {
      if (!*s) return false;
      ++p, ++s;
    } else if (*p != '*') {
      if (*s != *p) return false;
      ++p, ++s;
    } else {
      // A '?' among the stars takes one byte and leaves the star in force, so "*?" is "?*": this settles
      // "*?", "*??" and "*?*", whose literal would otherwise be empty.
      for (; *p == '*' || *p == '?'; ++p) {
        if (*p == '?') {
          if (!*s) return false;
          ++s;
        }
      }
      if (!*p) return true;
      size_t seglen = std::strcspn(p, "*?");
      const char *after = nullptr;
      size_t rest = std::strlen(s);
      for (const char *q = s; static_cast<size_t>(q - s) + seglen <= rest;) {
        if (std::memcmp(q, p, seglen) == 0) {
          q += seglen;
          after = q;
        } else {
          ++q;
        }
      }
      if (!after) return false;
      s = after;
      p += seglen;
    }
  }
  return *s == '\0';
}

std::string UpperAscii(const char *text) {
  std::string copy(text);
  for (char &c : copy) c = zivozazor::detail::AsciiToUpper(c);
  return copy;
}

}  // namespace

BOOL MatchString(const char *pattern, const char *string, BOOL matchCase) {
  if (!pattern || !string) return FALSE;
  if (matchCase) return MatchWildcard(pattern, string) ? TRUE : FALSE;
  return MatchWildcard(UpperAscii(pattern).c_str(), UpperAscii(string).c_str()) ? TRUE : FALSE;
}

BOOL RegexpMatch(const char *string, const char *expression, BOOL matchCase) {
  if (!string || !expression) return FALSE;
  // Expressions may come from configuration or a peer; one that would make the compiler build an
  // enormous program or recurse off the stack is refused as if it did not compile.
  if (!zivozazor::detail::RegexWithinLimits(expression)) return FALSE;
  regex_t re;
  int flags = REG_EXTENDED | REG_NOSUB | (matchCase ? 0 : REG_ICASE);
  if (regcomp(&re, expression, flags) != 0) return FALSE;
  bool matched = regexec(&re, string, 0, nullptr, 0) == 0;
  regfree(&re);
  return matched ? TRUE : FALSE;
}

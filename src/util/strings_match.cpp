#include <zivozazor/util.h>

#include "util/numconv.h"
#include "util/regex_posix.h"

#include <langinfo.h>
#include <re2/re2.h>

#include <cstring>
#include <new>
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
  // Expressions may come from configuration or a peer, so they go to an engine whose compiling is capped
  // by a memory budget and whose matching is linear in the text, whatever the expression.
  try {
    // The C library reads characters as the locale says; RE2 knows UTF-8 and bytes.
    bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::string translated;
    if (!zivozazor::detail::PosixToRe2(expression, utf8, &translated)) return FALSE;
    RE2::Options options;
    options.set_encoding(utf8 ? RE2::Options::EncodingUTF8 : RE2::Options::EncodingLatin1);
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    options.set_log_errors(false);
    options.set_max_mem(zivozazor::detail::kRegexMemoryBudget);
    options.set_case_sensitive(matchCase != FALSE);
    // Without REG_NEWLINE the C library's '^' and '$' hold only at the ends and '.' takes a newline.
    options.set_one_line(true);
    options.set_dot_nl(true);
    options.set_word_boundary(true);
    RE2 re(translated, options);
    if (!re.ok()) return FALSE;
    return RE2::PartialMatch(string, re) ? TRUE : FALSE;
  } catch (const std::bad_alloc &) {
    return FALSE;
  }
}

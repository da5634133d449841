// Extended regular expressions as the C library reads them, rewritten for an engine with bounded cost.
#ifndef ZIVOZAZOR_SRC_UTIL_REGEX_POSIX_H
#define ZIVOZAZOR_SRC_UTIL_REGEX_POSIX_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zivozazor::detail {

// The most groups open at once. Real expressions nest a few deep; the cap keeps any recursion over the
// expression, ours or the engine's, far from the end of a thread's stack.
constexpr size_t kRegexMaxDepth = 64;

// What RE2 may spend on one expression, compiled program and matching automaton together; one that needs
// more is refused. That still holds some 80,000 literals, or a bound of 1000 on a piece of a few dozen.
// Larger budgets buy little and make every caller's heap churn more.
constexpr int64_t kRegexMemoryBudget = int64_t{1} << 20;

// Rewrites a POSIX extended expression, read as the C library reads it (a stray ')' or '}' is a literal,
// "{,n}" is "{0,n}", a backslash in brackets is a literal, and the extensions \w \W \s \S \b \B \` \'),
// into the syntax RE2 reads with its POSIX option, one_line and dot_nl set. Every literal is written as an
// escape, so no character means something to RE2 that it did not mean to the C library. utf8 says that the
// texts are UTF-8, so that a character is a whole sequence; otherwise a character is a byte (Latin-1).
// False, with *out unspecified, when the expression does not compile, nests groups deeper than
// kRegexMaxDepth, or uses what RE2 cannot match in linear time: a backreference \1 to \9, or the word-edge
// anchors \< and \>. May throw std::bad_alloc.
bool PosixToRe2(const char *expression, bool utf8, std::string *out);

}  // namespace zivozazor::detail

#endif

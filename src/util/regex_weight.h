// Size of a regular expression once compiled, estimated before the C library compiles it.
#ifndef ZIVOZAZOR_SRC_UTIL_REGEX_WEIGHT_H
#define ZIVOZAZOR_SRC_UTIL_REGEX_WEIGHT_H

#include <cstddef>

namespace zivozazor::detail {

// The most nodes an expression may compile to. The C library's compiler copies the operand of a bounded
// repetition once per repeat and the operand of '+' once more, so a 26-byte expression can ask it for
// gigabytes; at this cap compiling costs a few tens of megabytes at most. A bound as large as the C
// library's own maximum (a{32767}) and tens of thousands of literal characters stay within it.
constexpr size_t kRegexMaxNodes = size_t{1} << 15;

// The most groups open at once. The compiler parses groups by recursion, about half a kilobyte of stack a
// level, and overflows a main thread's stack near ten thousand levels; real expressions nest a few deep.
constexpr size_t kRegexMaxDepth = 64;

// True when the extended expression stays within both caps: its node count as the compiler would build it
// (estimated to within a small factor) and its group nesting. The work is linear in its length.
bool RegexWithinLimits(const char *expression);

}  // namespace zivozazor::detail

#endif

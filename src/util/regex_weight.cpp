#include "util/regex_weight.h"

#include <cstdint>
#include <vector>

namespace zivozazor::detail {

namespace {

class Weigher {
 public:
  Weigher(size_t limit, size_t maxDepth) : limit_(limit), maxDepth_(maxDepth), frames_(1) {}

  bool WithinLimits(const char *p) {
    while (*p != '\0' && !Over()) p = Step(p);
    // Groups left open count as if closed at the end.
    while (frames_.size() > 1 && !Over()) CloseGroup();
    return !Over();
  }

 private:
  // One group: the weight of what it holds so far, and of its last operand, which a repetition copies.
  struct Frame {
    uint64_t total = 0;
    uint64_t last = 0;
  };

  // Only the innermost group grows, and a group closes into its parent, so checking it is enough.
  bool Over() const { return frames_.back().total > limit_ || frames_.size() > maxDepth_ + 1; }

  void Operand(uint64_t weight) {
    frames_.back().total += weight;
    frames_.back().last = weight;
  }

  // The last operand copied copies times in all, plus one node for the repetition itself.
  void Repeat(uint64_t copies) {
    Frame &f = frames_.back();
    if (copies < 1) copies = 1;
    uint64_t grown = f.last * copies + 1;
    f.total += grown - f.last;
    f.last = grown;
  }

  const char *Step(const char *p) {
    switch (*p) {
      case '\\':
        Operand(1);
        return p[1] != '\0' ? p + 2 : p + 1;
      case '[':
        Operand(1);
        return SkipBracket(p + 1);
      case '(':
        frames_.emplace_back();
        return p + 1;
      case ')':
        CloseGroup();
        return p + 1;
      case '|':
        frames_.back().last = 0;
        return p + 1;
      case '*':
      case '?':
        Repeat(1);
        return p + 1;
      case '+':
        Repeat(2);
        return p + 1;
      case '{':
        return Bound(p);
      default:
        Operand(1);
        return p + 1;
    }
  }

  void CloseGroup() {
    if (frames_.size() == 1) {
      Operand(1);
      return;
    }
    uint64_t inner = frames_.back().total + 1;
    frames_.pop_back();
    Operand(inner);
  }

  // "{m}", "{m,}", "{m,n}" or "{,n}" repeats the last operand; anything else is an ordinary character.
  const char *Bound(const char *p) {
    const char *q = p + 1;
    uint64_t low = Number(&q);
    uint64_t high = low;
    if (*q == ',') {
      ++q;
      high = (*q >= '0' && *q <= '9') ? Number(&q) : low + 1;
    }
    if (*q != '}' || q == p + 1) {
      Operand(1);
      return p + 1;
    }
    Repeat(high > low ? high : low);
    return q + 1;
  }

  // Digits at *q, clamped above the limit so that products stay far from overflow.
  uint64_t Number(const char **q) {
    uint64_t n = 0;
    for (; **q >= '0' && **q <= '9'; ++*q) {
      n = n * 10 + static_cast<uint64_t>(**q - '0');
      if (n > limit_) n = limit_ + 1;
    }
    return n;
  }

  // Past the ']' that closes a bracket expression; a ']' first in the list, and the ones that close
  // "[:class:]", "[.coll.]" and "[=equiv=]", belong to it.
  static const char *SkipBracket(const char *p) {
    if (*p == '^') ++p;
    if (*p == ']') ++p;
    while (*p != '\0' && *p != ']') {
      if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
        const char close[3] = {p[1], ']', '\0'};
        p += 2;
        while (*p != '\0' && !(p[0] == close[0] && p[1] == close[1])) ++p;
        if (*p != '\0') p += 2;
      } else {
        ++p;
      }
    }
    return *p == ']' ? p + 1 : p;
  }

  const size_t limit_;
  const size_t maxDepth_;
  std::vector<Frame> frames_;
};

}  // namespace

bool RegexWithinLimits(const char *expression) {
  return Weigher(kRegexMaxNodes, kRegexMaxDepth).WithinLimits(expression);
}

}  // namespace zivozazor::detail

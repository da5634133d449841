#include "util/regex_posix.h"

#include <cstring>

namespace zivozazor::detail {

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The class names the C library knows; RE2 knows more ("word", "ascii"), which would compile here only.
bool IsPosixClass(const char *name, size_t length) {
  static const char *const kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                       "lower", "print", "punct", "space", "upper", "xdigit"};
  for (const char *known : kNames) {
    if (std::strlen(known) == length && std::memcmp(known, name, length) == 0) return true;
  }
  return false;
}

class Translator {
 public:
  Translator(bool utf8, std::string *out) : utf8_(utf8), out_(*out) {}

  bool Run(const char *p) {
    while (p != nullptr && *p != '\0') p = Step(p);
    // An unclosed group does not compile.
    return p != nullptr && depth_ == 0;
  }

 private:
  // Each step returns the position after what it read, or null when the expression is refused.
  const char *Step(const char *p) {
    switch (*p) {
      case '(':
        if (++depth_ > kRegexMaxDepth) return nullptr;
        return Emit("(", false, p + 1);
      case ')':
        if (depth_ == 0) return Character(p);
        --depth_;
        return Emit(")", true, p + 1);
      case '|':
        return Emit("|", false, p + 1);
      case '^':
      case '$':
        // Anchors cannot be repeated: the C library refuses "^*".
        return Emit(*p == '^' ? "^" : "$", false, p + 1);
      case '.':
        return Emit(".", true, p + 1);
      case '*':
      case '+':
      case '?':
        if (!operand_) return nullptr;
        out_ += *p;
        return p + 1;
      case '{':
        return Interval(p + 1);
      case '[':
        return Bracket(p + 1);
      case '\\':
        return Escape(p + 1);
      default:
        return Character(p);
    }
  }

  const char *Emit(const char *text, bool operand, const char *next) {
    out_ += text;
    operand_ = operand;
    return next;
  }

  const char *Escape(const char *p) {
    switch (*p) {
      case '\0':
        return nullptr;
      case '<':
      case '>':
        return nullptr;
      case '`':
        return Emit("^", false, p + 1);
      case '\'':
        return Emit("$", false, p + 1);
      case 'w':
        return Emit("[[:alnum:]_]", true, p + 1);
      case 'W':
        return Emit("[^[:alnum:]_]", true, p + 1);
      // The C library's \s is its space class, which holds \v; RE2's \s does not.
      case 's':
        return Emit("[[:space:]]", true, p + 1);
      case 'S':
        return Emit("[^[:space:]]", true, p + 1);
      case 'b':
        return Emit("\\b", false, p + 1);
      case 'B':
        return Emit("\\B", false, p + 1);
      default:
        // A backreference makes matching exponential in the C library and RE2 has none.
        if (*p >= '1' && *p <= '9') return nullptr;
        return Character(p);
    }
  }

  // A literal character: one byte, or in UTF-8 a lead byte with its continuation bytes.
  const char *Character(const char *p) {
    const char *next = Literal(p);
    operand_ = true;
    return next;
  }

  const char *Literal(const char *p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (IsAsciiAlnum(c)) {
      out_ += *p;
      return p + 1;
    }
    if (c < 0x80 || !utf8_) {
      static const char kHex[] = "0123456789ABCDEF";
      const char escape[] = {'\\', 'x', '{', kHex[c >> 4], kHex[c & 15], '}', '\0'};
      out_ += escape;
      return p + 1;
    }
    // RE2 judges whether the sequence is valid UTF-8; here it only has to stay whole.
    size_t length = 1;
    while (length < 4 && (static_cast<unsigned char>(p[length]) & 0xC0) == 0x80) ++length;
    out_.append(p, length);
    return p + length;
  }

  // After '{': "{m}", "{m,}", "{m,n}", "{,n}" or "{,}", each repeating the operand before it.
  const char *Interval(const char *p) {
    if (!operand_) return nullptr;
    long low = -1;
    long high = -1;
    p = Number(p, &low);
    bool comma = *p == ',';
    if (comma) p = Number(p + 1, &high);
    if (*p != '}' || (low < 0 && !comma)) return nullptr;
    if (low < 0) low = 0;
    if (high >= 0 && high < low) return nullptr;
    out_ += '{';
    out_ += std::to_string(low);
    if (comma) out_ += ',';
    if (high >= 0) out_ += std::to_string(high);
    out_ += '}';
    return p + 1;
  }

  // Digits at p into *value (left at -1 when there are none), clamped far above any count RE2 accepts.
  static const char *Number(const char *p, long *value) {
    for (; *p >= '0' && *p <= '9'; ++p) {
      long digit = *p - '0';
      *value = *value < 0 ? digit : *value * 10 + digit;
      if (*value > 1000000) *value = 1000000;
    }
    return p;
  }

  // After '[': a ']' first in the list (after any '^') is a literal, and so is every backslash.
  const char *Bracket(const char *p) {
    out_ += '[';
    if (*p == '^') {
      out_ += '^';
      ++p;
    }
    for (bool first = true; *p != ']' || first; first = false) {
      bool rangeable = false;
      p = Element(p, &rangeable);
      if (p == nullptr) return nullptr;
      if (*p == '-' && p[1] != ']' && p[1] != '\0') {
        // RE2 refuses a range that runs backwards, as the C library does.
        if (!rangeable) return nullptr;
        out_ += '-';
        p = Element(p + 1, &rangeable);
        if (p == nullptr || !rangeable) return nullptr;
        if (*p == '-' && p[1] != ']') return nullptr;  // "[a-c-e]"
      }
    }
    return Emit("]", true, p + 1);
  }

  // One member of a bracket list; *rangeable tells whether it may end a range.
  const char *Element(const char *p, bool *rangeable) {
    *rangeable = false;
    if (*p == '\0') return nullptr;
    if (*p != '[' || (p[1] != ':' && p[1] != '.' && p[1] != '=')) {
      *rangeable = true;
      return Literal(p);
    }
    char kind = p[1];
    const char close[3] = {kind, ']', '\0'};
    const char *name = p + 2;
    const char *end = std::strstr(name, close);
    if (end == nullptr) return nullptr;
    size_t length = static_cast<size_t>(end - name);
    if (kind == ':') {
      if (!IsPosixClass(name, length)) return nullptr;
      out_ += "[:";
      out_.append(name, length);
      out_ += ":]";
      return end + 2;
    }
    // A collating element or an equivalence class of one character is that character; the named and
    // multi-character ones of other locales are not read.
    if (length == 0) return nullptr;
    size_t before = out_.size();
    const char *after = Literal(name);
    if (after != end) {
      out_.resize(before);
      return nullptr;
    }
    *rangeable = kind == '.';
    return end + 2;
  }

  const bool utf8_;
  std::string &out_;
  size_t depth_ = 0;
  bool operand_ = false;
};

}  // namespace

bool PosixToRe2(const char *expression, bool utf8, std::string *out) {
  out->clear();
  return Translator(utf8, out).Run(expression);
}

}  // namespace zivozazor::detail

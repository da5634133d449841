// zivo --help and zivo COMMAND --help, printed from the command table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_table.h"

namespace zivo {
namespace {

// Only PrintWrapped keeps to this width; option and command lists are printed one entry per line
// at any length.
const size_t kLineWidth = 100;

// Words of text on lines of at most kLineWidth columns: the first line starts with first, the others
// with as many spaces.
void PrintWrapped(const char *text, const std::string &first) {
  const std::string indent(first.size(), ' ');
  std::string line = first;
  // empty is the length of the prefix alone; a line longer than this already holds a word.
  const size_t empty = line.size();
  for (const char *p = text; *p != '\0';) {
    size_t length = std::strcspn(p, " ");
    // A line is broken only when it already holds a word, so a word longer than the width stands
    // alone on its line and is never split. Runs of spaces collapse to one, and an empty text
    // prints just first.
    if (line.size() > empty && line.size() + 1 + length > kLineWidth) {
      std::printf("%s\n", line.c_str());
      line = indent;
    }
    if (line.size() > empty) line += ' ';
    line.append(p, length);
    p += length;
    p += std::strspn(p, " ");
  }
  std::printf("%s\n", line.c_str());
}

std::string OptionWithArgument(const OptionSpec &option) {
  std::string text = option.name;
  if (option.argument != nullptr) text += std::string(" ") + option.argument;
  return text;
}

void PrintOptionList(Span<OptionSpec> options) {
  size_t width = 0;
  // Padding to the longest "name argument" lines up the descriptions; for the serve options,
  // "--max-connections N" sets 19 columns.
  for (const OptionSpec &o : options) width = std::max(width, OptionWithArgument(o).size());
  for (const OptionSpec &o : options)
    std::printf("  %-*s  %s\n", static_cast<int>(width), OptionWithArgument(o).c_str(), o.description);
}

bool EndsWith(const std::string &text, const char *tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

std::string Sentence(const char *summary) {
  std::string text = summary;
  // Only an ASCII lowercase first letter is raised. The full stop is appended in every case, so a
  // summary must not end with one.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + ".";
}

std::string UsageOf(const CommandSpec &command) {
  std::string usage = command.name;
  for (const OptionSpec &o : command.options) usage += " [" + OptionWithArgument(o) + "]";
  // operands must not be null: an empty string adds nothing, leaving no trailing space.
  if (command.operands[0] != '\0') usage += std::string(" ") + command.operands;
  return usage;
}

// Every alternative of the text is looked at: "FILE|-" and "FILE.xml|-..." name files as "FILE" does.
bool NamesFile(const char *text) {
  std::string words = text;
  // Brackets, '|' and '.' become spaces, so "FILE.xml|-..." splits into words such as "FILE",
  // "xml" and "-". Any word ending in FILE matches, while PATH must match whole. The empty words
  // left by adjacent separators match nothing.
  for (char &c : words) c = std::strchr("[]|.", c) ? ' ' : c;
  for (size_t at = 0; at < words.size();) {
    // When no further space is found, npos is clamped to the string's end, so the last word is
    // still examined.
    size_t end = std::min(words.find(' ', at), words.size());
    std::string word = words.substr(at, end - at);
    if (EndsWith(word, "FILE") || word == "PATH") return true;
    at = end + 1;
  }
  return false;
}

// Only the exact text "DIR" matches; "[DIR]" would not.
bool NamesDirectory(const char *text) { return std::strcmp(text, "DIR") == 0; }

void PrintToolHelp() {
  std::printf("usage: zivo COMMAND [ARGS...]\n       zivo --help | --version\n       zivo COMMAND --help\n\n"
              "commands:\n");
  size_t width = 0;
  for (const CommandSpec &c : Commands()) width = std::max(width, std::strlen(c.name));
  for (const CommandSpec &c : Commands()) std::printf("  %-*s  %s\n", static_cast<int>(width), c.name, c.summary);
}

void PrintCommandHelp(const CommandSpec &command) {
  std::printf("usage: zivo %s\n%s\n\n", UsageOf(command).c_str(), Sentence(command.summary).c_str());
  PrintWrapped(command.description, "");
  if (command.options.count > 0) {
    std::printf("\noptions:\n");
    PrintOptionList(command.options);
  }
  std::printf("\nexit status:\n");
  // The prefix "  2  " starts each status, and continuation lines are indented by the same five
  // columns.
  for (const ExitStatusSpec &e : ExitStatuses()) PrintWrapped(e.meaning, "  " + std::to_string(e.status) + "  ");
}

}  // namespace zivo

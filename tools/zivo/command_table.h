// The one description of zivo's commands and options. --help, the manual page and the bash completion are
// all printed from it, so that none of them can name an option the others lack.
#ifndef ZIVO_COMMAND_TABLE_H
#define ZIVO_COMMAND_TABLE_H

#include <cstddef>
#include <string>

namespace zivo {

template <typename T>
struct Span {
  const T *items;
  size_t count;
  const T *begin() const { return items; }
  const T *end() const { return items + count; }
};

// argument is the name of the option's value as usage shows it ("N", "FILE", "1|2"), or null for a flag.
// Completion reads it too: a name ending in FILE completes files, DIR directories, and alternatives
// separated by '|' complete as those words.
struct OptionSpec {
  const char *name;
  const char *argument;
  const char *description;
};

// operands follow the options in the usage line; completion offers files where they name a FILE or PATH.
struct CommandSpec {
  const char *name;
  int (*run)(int, char **);
  const char *operands;
  const char *summary;
  const char *description;  // the paragraph below the usage in the command's help and in the manual
  Span<OptionSpec> options;
};

struct ExitStatusSpec {
  int status;
  const char *meaning;
};

struct ExampleSpec {
  const char *command;
  const char *explanation;
};

Span<CommandSpec> Commands();
Span<OptionSpec> GlobalOptions();
Span<ExitStatusSpec> ExitStatuses();
Span<ExampleSpec> Examples();

// "decode [--protocol 1|2] ... [FILE|-]": the command's name, each option in brackets, then its operands.
std::string UsageOf(const CommandSpec &command);

// The summary of a command as a sentence: a capital first letter and a full stop.
std::string Sentence(const char *summary);

// Whether an option's argument or a command's operands name files (…FILE, PATH) or directories (DIR).
bool NamesFile(const char *text);
bool NamesDirectory(const char *text);

// The help pages on stdout.
void PrintToolHelp();
void PrintCommandHelp(const CommandSpec &command);

// The manual page (roff, man macros) and the bash completion script on stdout.
void PrintManualPage();
void PrintBashCompletion();

}  // namespace zivo

#endif

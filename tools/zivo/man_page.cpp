// zivo.1, printed from the command table by the hidden option --man when the tool is built.
#include <cstdio>
#include <string>

#include "command_table.h"

namespace zivo {
namespace {

// Text safe in a roff line: backslashes kept literal, a leading control character defused. code marks
// command lines and options, whose hyphens must stay minus signs so that they can be copied and searched.
std::string Roff(const std::string &text, bool code) {
  std::string out;
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out = "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && code) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

void PrintOption(const OptionSpec &option) {
  std::printf(".TP\n");
  if (option.argument != nullptr) {
    std::printf(".BI \"%s \" \"%s\"\n", Roff(option.name, true).c_str(), Roff(option.argument, true).c_str());
  } else {
    std::printf(".B %s\n", Roff(option.name, true).c_str());
  }
  std::printf("%s\n", Roff(option.description, false).c_str());
}

void PrintCommands() {
  std::printf(".SH COMMANDS\n");
  for (const CommandSpec &c : Commands()) {
    std::printf(".SS \"zivo %s\"\n", Roff(UsageOf(c), true).c_str());
    std::printf("%s\n.PP\n%s\n", Roff(Sentence(c.summary), false).c_str(), Roff(c.description, false).c_str());
    for (const OptionSpec &o : c.options) PrintOption(o);
  }
}

}  // namespace

void PrintManualPage() {
  std::printf(".TH ZIVO 1 \"\" \"zivozazor %s\" \"User Commands\"\n", ZIVOZAZOR_VERSION_TEXT);
  std::printf(".SH NAME\nzivo \\- command\\-line companion of the zivozazor library\n");
  std::printf(".SH SYNOPSIS\n.B zivo\n.I COMMAND\n.RI [ ARGS ...]\n.br\n.B zivo\n.I COMMAND\n.B \\-\\-help\n"
              ".br\n.B zivo\n.BR \\-\\-help \" | \" \\-\\-version\n");
  std::printf(".SH DESCRIPTION\n.B zivo\nreads, writes and explains the wire messages, key files and "
              "configuration files of the zivozazor library, and talks to its servers. Each task is a "
              "COMMAND with options of its own; the commands are listed below.\n.SH OPTIONS\n");
  for (const OptionSpec &o : GlobalOptions()) PrintOption(o);
  PrintCommands();
  std::printf(".SH \"EXIT STATUS\"\n");
  for (const ExitStatusSpec &e : ExitStatuses())
    std::printf(".TP\n.B %d\n%s\n", e.status, Roff(e.meaning, false).c_str());
  std::printf(".SH EXAMPLES\n");
  for (const ExampleSpec &e : Examples()) {
    std::printf(".PP\n%s:\n.RS\n.nf\n%s\n.fi\n.RE\n", Roff(e.explanation, false).c_str(),
                Roff(e.command, true).c_str());
  }
  std::printf(".SH \"SEE ALSO\"\n.BR hexdump (1),\n.BR jq (1)\n");
}

}  // namespace zivo

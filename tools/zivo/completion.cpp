// The bash completion script, printed from the command table by the hidden option --completion bash when
// the tool is built. It needs nothing beyond bash itself: no helper of the bash-completion package.
#include <cstdio>
#include <string>

#include "command_table.h"

namespace zivo {
namespace {

// Option names and arguments come from the table in the tool's source, never from a user: they hold no
// quote, so they can stand in single quotes as they are.
std::string OptionNames(const CommandSpec &command) {
  std::string names;
  for (const OptionSpec &o : command.options) names += std::string(o.name) + " ";
  return names + "--help";
}

// What the word after an option that takes a value completes to.
void PrintValueCases(const CommandSpec &command) {
  std::string plainValues;
  for (const OptionSpec &o : command.options) {
    if (o.argument == nullptr) continue;
    std::string argument = o.argument;
    if (NamesDirectory(o.argument)) {
      std::printf("        %s) _zivo_files -d; return 0 ;;\n", o.name);
    } else if (NamesFile(o.argument)) {
      std::printf("        %s) _zivo_files -f; return 0 ;;\n", o.name);
    } else if (argument.find('|') != std::string::npos) {
      for (char &c : argument) c = c == '|' ? ' ' : c;
      std::printf("        %s) COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return 0 ;;\n", o.name, argument.c_str());
    } else {
      plainValues += plainValues.empty() ? o.name : std::string("|") + o.name;
    }
  }
  // A number or a name is the user's to type: nothing is offered for it.
  if (!plainValues.empty()) std::printf("        %s) return 0 ;;\n", plainValues.c_str());
}

}  // namespace

void PrintBashCompletion() {
  std::string commands;
  for (const CommandSpec &c : Commands()) commands += std::string(c.name) + " ";
  for (const OptionSpec &o : GlobalOptions()) commands += std::string(o.name) + " ";
  commands.pop_back();
  std::printf(
      "# bash completion for zivo, printed by zivo --completion bash from the tool's own command table.\n"
      "_zivo_files()\n{\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    COMPREPLY=($(compgen \"$1\" -- \"$cur\"))\n"
      "}\n\n"
      "_zivo()\n{\n"
      "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "    COMPREPLY=()\n"
      "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
      "        COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n"
      "        return 0\n"
      "    fi\n"
      "    local options files=0\n"
      "    case ${COMP_WORDS[1]} in\n",
      commands.c_str());
  for (const CommandSpec &c : Commands()) {
    std::printf("    %s)\n", c.name);
    bool takesValues = false;
    for (const OptionSpec &o : c.options) takesValues = takesValues || o.argument != nullptr;
    if (takesValues) {
      std::printf("        case $prev in\n");
      PrintValueCases(c);
      std::printf("        esac\n");
    }
    std::printf("        options='%s' files=%d ;;\n", OptionNames(c).c_str(), NamesFile(c.operands) ? 1 : 0);
  }
  std::printf(
      "    *) return 0 ;;\n"
      "    esac\n"
      "    if [[ $cur == -* ]]; then\n"
      "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "    elif [[ $files -eq 1 ]]; then\n"
      "        _zivo_files -f\n"
      "    fi\n"
      "}\n"
      "complete -F _zivo zivo\n");
}

}  // namespace zivo

// zivo's help, manual page and bash completion come from one table: groff renders the page without a
// warning, bash completes with the script, and no command or option is missing from any of the three.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tools/zivo_runner.h"

namespace {

using zivotest::RunBash;
using zivotest::RunProgram;
using zivotest::RunZivo;
using zivotest::ZivoOutcome;

// What the build made and installs.
const std::string kManPage = std::string(ZIVOZAZOR_BINARY_DIR) + "/tools/zivo.1";
// The installed files are compared with what the tool prints, so a stale build output fails the
// tests.
const std::string kCompletion = std::string(ZIVOZAZOR_BINARY_DIR) + "/tools/zivo.bash-completion";

// Splits on newlines without producing an empty last line for a trailing newline: "a\nb\n" gives
// "a" and "b", and empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The completions bash offers for words (the last one being completed), with the script sourced.
std::string Complete(const std::vector<std::string> &words) {
  // Sets COMP_WORDS and COMP_CWORD as bash would for interactive completion, then calls _zivo
  // directly and echoes COMPREPLY joined by spaces. COMP_CWORD is the index of the last word, the
  // one being completed.
  std::string script = "source '" + kCompletion + "'\nCOMP_WORDS=(";
  for (const std::string &w : words) script += " '" + w + "'";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n_zivo\necho \"${COMPREPLY[*]}\"\n";
  ZivoOutcome run = RunBash(script);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

std::string RoffEscaped(const std::string &option) {
  std::string out;
  // The manual page writes each hyphen as an escape, so "--xml" is searched as "\-\-xml".
  for (char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

std::vector<std::string> CommandNames() {
  ZivoOutcome help = RunZivo({"--help"});
  std::vector<std::string> names;
  bool inList = false;
  for (const std::string &line : Lines(help.out)) {
    // Every line after the "commands:" header counts. The name runs from column 2 to the next
    // space, so "  decode  ..." gives "decode".
    if (inList && line.size() > 2) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    // inList is updated after the check, so the header line itself is never taken as a name.
    inList = inList || line == "commands:";
  }
  return names;
}

TEST(ZivoDocs, BuiltFilesAreWhatTheToolPrints) {
  // Whole pages would flood the report: a stale file shows as the first byte that differs.
  std::string manual = zivotest::ReadWholeFile(kManPage), completion = zivotest::ReadWholeFile(kCompletion);
  std::string printedManual = RunZivo({"--man"}).out, printedCompletion = RunZivo({"--completion", "bash"}).out;
  ASSERT_FALSE(manual.empty());
  EXPECT_TRUE(manual == printedManual) << "first difference at byte "
                                       << std::mismatch(manual.begin(), manual.end(), printedManual.begin()).first -
                                              manual.begin();
  EXPECT_TRUE(completion == printedCompletion) << "the completion script differs";
  // Only bash is supported, so asking for another shell is a usage error with status 2.
  EXPECT_EQ(RunZivo({"--completion", "zsh"}).status, 2);
}

TEST(ZivoDocs, ManPageRendersWithoutWarnings) {
  // -ww turns on all warnings and -z discards the output. groff writes warnings to standard error,
  // so an empty stderr means none were given.
  ZivoOutcome lint = RunProgram({"groff", "-man", "-Tutf8", "-ww", "-z", kManPage});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "");
  // The -P flags ask for plain ASCII with no bold or underline marks, so section headings appear
  // as bare lines that can be matched exactly.
  ZivoOutcome text = RunProgram({"groff", "-man", "-Tascii", "-P-cbou", kManPage});
  EXPECT_EQ(text.status, 0) << text.err;
  for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(text.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  // Every status the tool exits with is explained.
  std::string status = text.out.substr(text.out.find("\nEXIT STATUS\n"));
  // Each status must appear as its own indented entry in the rendered EXIT STATUS section.
  for (const char *code : {"\n       0      ", "\n       1      ", "\n       2      "})
    EXPECT_NE(status.find(code), std::string::npos) << code << status;
}

// Each command's options as its usage line shows them are in its option list, in its section of the
// manual page and among the completions of its "-".
TEST(ZivoDocs, EveryCommandAndOptionEverywhere) {
  std::vector<std::string> names = CommandNames();
  ASSERT_GE(names.size(), 12u);
  std::string manual = zivotest::ReadWholeFile(kManPage);
  // The newline at the end is replaced by a space, so " name " matches only whole words in the
  // list of offered commands.
  std::string commands = " " + Complete({"zivo", ""});
  commands.back() = ' ';
  // Captures an option that follows an opening bracket, so "[--xml]" gives "--xml". Options not
  // written in brackets are not checked.
  const std::regex optionInUsage(R"(\[(-[-a-zA-Z0-9]+))");
  size_t optionsSeen = 0;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(commands.find(" " + name + " "), std::string::npos) << commands;
    // A command's section heading either continues with its arguments or ends right after the
    // name.
    size_t section = manual.find(".SS \"zivo " + name + " ");
    if (section == std::string::npos) section = manual.find(".SS \"zivo " + name + "\"");
    ASSERT_NE(section, std::string::npos);
    // The section ends at the next line starting with .S, which is the next heading of either
    // level.
    std::string manSection = manual.substr(section, manual.find("\n.S", section + 1) - section);
    std::string help = RunZivo({name, "--help"}).out;
    std::string usage = help.substr(0, help.find('\n'));
    std::string completions = " " + Complete({"zivo", name, "-"});
    completions.back() = ' ';
    EXPECT_NE(completions.find(" --help "), std::string::npos) << completions;
    for (std::sregex_iterator it(usage.begin(), usage.end(), optionInUsage), end; it != end; ++it) {
      std::string option = (*it)[1];
      optionsSeen++;
      // In the option list, each option starts a line indented by two spaces.
      EXPECT_NE(help.find("\n  " + option + " "), std::string::npos) << option << "\n" << help;
      EXPECT_TRUE(manSection.find("\n.B " + RoffEscaped(option) + "\n") != std::string::npos ||
                  manSection.find("\n.BI \"" + RoffEscaped(option) + " ") != std::string::npos)
          << option << "\n" << manSection;
      EXPECT_NE(completions.find(" " + option + " "), std::string::npos) << option << completions;
    }
  }
  // The count guards against a usage format the regex no longer matches, which would let the loop
  // check nothing.
  EXPECT_GE(optionsSeen, 24u);
  for (const char *option : {"--help", "--version"}) {
    EXPECT_NE(manual.find(".B " + RoffEscaped(option) + "\n"), std::string::npos) << option;
    EXPECT_NE(commands.find(std::string(" ") + option + " "), std::string::npos) << option;
  }
}

TEST(ZivoDocs, CompletionInBash) {
  zivotest::ScratchDir scratch("zivo_docs_");
  ASSERT_FALSE(scratch.path().empty());
  std::string file = scratch.Write("input.vade", "");
  std::string folder = scratch.path() + "/keys";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> words;
    std::string offered;
  };
  const Case cases[] = {
      {{"zivo", "dec"}, "decode\n"},
      {{"zivo", "decode", "--"}, "--protocol --xml --json --help\n"},
      {{"zivo", "decode", "--protocol", ""}, "1 2\n"},
      {{"zivo", "decode", "--json", scratch.path() + "/inp"}, file + "\n"},
      {{"zivo", "serve", "--files", scratch.path() + "/"}, folder + "\n"},
      {{"zivo", "send", "--key", scratch.path() + "/k"}, folder + "\n"},
      {{"zivo", "ping", "-c", ""}, "\n"},
      {{"zivo", "uuid", scratch.path() + "/"}, "\n"},
      {{"zivo", "--v"}, "--version\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(Complete(c.words), c.offered) << c.words.back();
  rmdir(folder.c_str());
}

}  // namespace

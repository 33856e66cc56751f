// The manual pages and the bash completion of the user programs, built from
// and checked against what each program's --help lists.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "built_programs.h"
#include "child_process.h"

namespace {

using test_support::ChildResult;
using test_support::ReadFile;
using test_support::RunChild;
using tools_test::Program;
using tools_test::UserPrograms;

const std::chrono::seconds kLimit{60};

// A failed run is recorded as a test failure but does not stop the caller, which goes on with
// whatever text was printed.
std::string Help(const Program& program) {
  const ChildResult help = RunChild({program.path, "--help"}, {}, kLimit);
  EXPECT_TRUE(help.finished && help.exitCode == 0) << program.name << " --help: " << help.err;
  return help.out;
}

// Every option the help text names: "--slcan", "-v", "--select-code".
std::set<std::string> OptionsIn(const std::string& text) {
  // An option must open the text or follow white space, a bracket, comma, bar or parenthesis, so
  // the hyphen inside "bit-rate" starts none. That leading character is matched but left out of
  // group 1, and the name ends before the first character that is neither letter nor hyphen:
  // "[--bitrate=N]" gives "--bitrate".
  static const std::regex option(R"((?:^|[\s\[,|(])(--?[A-Za-z][-A-Za-z]*))");
  std::set<std::string> options;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    options.insert((*it)[1]);
  }
  return options;
}

// What the completion offers for `words`, the last one being completed.
std::set<std::string> Completions(const Program& program, const std::vector<std::string>& words) {
  // Single quotes keep bash from expanding a word, so a word must not hold one itself. An empty
  // word still counts, as '', and can be the one completed.
  std::string array;
  for (const std::string& word : words) array += " '" + word + "'";
  const std::string function = "_canup_" + program.name;
  // The script sets the variables bash itself would set before calling a completion function, then
  // prints the answers one per line. For two words COMP_CWORD is 2 - 1 = 1. Exit code 9 tells a
  // completion file that cannot be sourced from an empty answer.
  const std::string script = "source '" + std::string(CANUP_COMPLETION_DIR) + "/" + program.name +
                             "' || exit 9\n"
                             "COMP_WORDS=(" + array + ")\n"
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
                             function + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const ChildResult result = RunChild({"bash", "-c", script}, {}, kLimit);
  EXPECT_TRUE(result.finished && result.exitCode == 0) << result.err;
  std::set<std::string> offered;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // With no answers printf still writes one empty line, which must not count as an offer.
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

TEST(Manuals, EachUserProgramHasAPageThatNamesEveryOptionOfItsHelp) {
  ASSERT_FALSE(UserPrograms().empty());
  for (const Program& program : UserPrograms()) {
    SCOPED_TRACE(program.name);
    const std::string page = ReadFile(std::string(CANUP_MANUAL_DIR) + "/" + program.name + ".1");
    ASSERT_FALSE(page.empty()) << "no manual page";
    std::string upper = program.name;
    // toupper is defined only for unsigned char values and EOF, hence the inner cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(page.find(".TH " + upper + " \"1\""), std::string::npos) << "the page's title";
    EXPECT_NE(page.find("\"" + program.name + " " + CANUP_TOOLS_VERSION + "\""), std::string::npos)
        << "the page's version";
    // The page writes a hyphen as "\-".
    const std::string text = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    for (const std::string& option : OptionsIn(Help(program))) {
      EXPECT_NE(text.find(option), std::string::npos) << option << " is not on the page";
    }
    std::ifstream packed(std::string(CANUP_MANUAL_DIR) + "/" + program.name + ".1.gz");
    EXPECT_TRUE(packed.good()) << "no compressed page to install";
  }
}

TEST(Completion, OffersEveryOptionTheHelpLists) {
  for (const Program& program : UserPrograms()) {
    SCOPED_TRACE(program.name);
    const std::set<std::string> offered = Completions(program, {program.path, "-"});
    for (const std::string& option : OptionsIn(Help(program))) {
      // An option that takes a value may be offered with "=" attached. The sum must be 1, so
      // offering neither form, or both, fails.
      EXPECT_EQ(offered.count(option) + offered.count(option + "="), 1u)
          << option << " is not offered";
    }
    EXPECT_EQ(Completions(program, {program.path, "--no-such"}).size(), 0u);
  }
}

TEST(Completion, OffersAnOptionsValueByItsKind) {
  for (const Program& program : UserPrograms()) {
    if (program.name != "targetpick") continue;
    // An interface every Linux system has.
    EXPECT_EQ(Completions(program, {program.path, "--socketcan", "l"}),
              std::set<std::string>{"lo"});
    // A bit rate is typed: no file names for it.
    EXPECT_TRUE(Completions(program, {program.path, "--slcan", "/dev/null", "--bitrate", ""})
                    .empty());
    return;
  }
  // Reached only when the loop met no targetpick, since that branch returns.
  GTEST_SKIP() << "targetpick is not built";
}

}  // namespace

// Every program ends a bad command line with exit code 1 and says why, and
// answers --help with 0 and its exit codes: a script that calls several of them tells a typing
// error from a failed run the same way for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "built_programs.h"
#include "child_process.h"

namespace {

using test_support::ChildResult;
using test_support::RunChild;
using tools_test::BuiltPrograms;
using tools_test::Program;

constexpr int kExitUsage = 1;
const std::chrono::seconds kLimit{60};

// What a user mistypes: an option no program has, and for targetpick, whose
// command line has no options of its kind, no arguments at all.
std::vector<std::string> BadCommandLine(const Program& program) {
  if (program.name == "targetpick") return {program.path};
  return {program.path, "--no-such-option"};
}

TEST(CommandLine, EveryProgramEndsABadCommandLineWithOneAndHelpWithZero) {
  ASSERT_GE(BuiltPrograms().size(), 3u) << "the PC tools at least are built with the tests";
  for (const Program& program : BuiltPrograms()) {
    SCOPED_TRACE(program.name);
    const ChildResult bad = RunChild(BadCommandLine(program), {}, kLimit);
    ASSERT_TRUE(bad.finished);
    EXPECT_EQ(bad.exitCode, kExitUsage) << bad.out << bad.err;
    EXPECT_FALSE(bad.out.empty() && bad.err.empty()) << "a bad command line is not explained";

    const ChildResult help = RunChild({program.path, "--help"}, {}, kLimit);
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos) << "--help lists no exit codes:\n"
                                                                << help.out;
  }
}

// The scripts a user runs check their arguments before they build anything.
TEST(CommandLine, ScriptsEndABadCommandLineWithOne) {
  const std::string scripts = std::string(CANUP_SOURCE_DIR) + "/scripts/";
  const std::vector<std::vector<std::string>> cases{
      {"bash", scripts + "benchmarks.sh", "no_such_benchmark"},
      {"bash", scripts + "fuzz.sh", "0"},
      {"bash", scripts + "bench.sh", "--nodes"},
      {"bash", scripts + "check-packages.sh", "a", "b", "c"},
  };
  for (const std::vector<std::string>& argv : cases) {
    SCOPED_TRACE(argv[1]);
    const ChildResult result = RunChild(argv, {}, kLimit);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitUsage) << result.out << result.err;
    EXPECT_FALSE(result.err.empty());
  }
}

}  // namespace

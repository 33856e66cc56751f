// The demo console programs as a person runs them: command line, exit
// codes and the first console lines, paced to the wall clock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "demo_options.h"

namespace {

// An exitCode of -1 means that the program could not be started or did not end by a normal exit.
struct RunResult {
  int exitCode = -1;
  std::string output;
  double wallSeconds = 0;
};

// Runs a program with fixed arguments; `streams` picks what is captured
// ("2>/dev/null" for the console alone, "2>&1" for both).
RunResult run(const std::string& program, const std::string& args, const char* streams = "2>/dev/null") {
  // The quotes keep a path with spaces in one piece, while args stays unquoted so that the shell
  // splits it into separate options.
  const std::string command = "'" + program + "' " + args + " " + streams;
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start " << command;
    return result;
  }
  char buffer[4096];
  // Reads to the end of the output before pclose waits for the program, which could otherwise
  // block on a full pipe and not finish.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  // The measured time includes starting the shell and the program, so it suits a lower bound
  // better than an upper one.
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The last line gets its CR LF too, so a run cut off in the middle of a line does not compare
// equal.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// One program run and its whole expected console. The name becomes part of the test name, so it
// must be unique and made of letters, digits and underscores.
struct ConsoleCase {
  const char* name;
  const char* program;
  const char* args;
  std::vector<std::string> lines;
};

// Keeps the test names readable in ctest's listing.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class DemoConsoleTest : public ::testing::TestWithParam<ConsoleCase> {};

// Two and a half seconds of board time: three passes of the sending demos,
// two frames from hearken's peer (it sends at 0.5 s and then once a second).
TEST_P(DemoConsoleTest, PrintsTheBoardsConsoleInRealTime) {
  const ConsoleCase& c = GetParam();
  const RunResult r = run(c.program, c.args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, joinLines(c.lines));
  // The bound sits 0.1 s below the 2.5 s of board time to leave some slack. There is no upper
  // bound, since a busy machine may take longer.
  EXPECT_GE(r.wallSeconds, 2.4) << "kept pace with the wall clock";
}

// Alone, pulsar prints one line because frame 0 is never acknowledged and stays pending, and
// hearken prints just its banner. At 2.5 s selfecho has announced its third frame but not yet
// reported receiving it. The space that ends its "Received" lines is part of the expected text.
// The rows also mix "--seconds N" with "--seconds=N" and vary the option order.
INSTANTIATE_TEST_SUITE_P(
    Demos, DemoConsoleTest,
    ::testing::Values(
        ConsoleCase{"pulsar", PULSAR_PATH, "--seconds 2.5",
                    {"Sending msg: 0x00 00 00 00 total count = 0", "Sending msg: 0x01 00 00 00 total count = 1",
                     "Sending msg: 0x02 00 00 00 total count = 2"}},
        ConsoleCase{"pulsar_alone", PULSAR_PATH, "--seconds=2.5 --alone",
                    {"Sending msg: 0x00 00 00 00 total count = 0"}},
        ConsoleCase{"hearken", HEARKEN_PATH, "--seconds 2.5",
                    {"hearken", "Msg ID=0x00000001 len=4 data=0x00 00 00 00 total count=1",
                     "Msg ID=0x00000001 len=4 data=0x01 00 00 00 total count=2"}},
        ConsoleCase{"hearken_alone", HEARKEN_PATH, "--alone --seconds 2.5", {"hearken"}},
        ConsoleCase{"selfecho", SELFECHO_PATH, "--seconds 2.5",
                    {"Sending msg: 0x00 0x00 0x00 0x00", "Received Msg ID=0x00000001 len=4 data=0x00 0x00 0x00 0x00 ",
                     "Sending msg: 0x01 0x00 0x00 0x00", "Received Msg ID=0x00000001 len=4 data=0x01 0x00 0x00 0x00 ",
                     "Sending msg: 0x02 0x00 0x00 0x00"}}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

// With one frame a second from counter 0, counter 29 (0x1D) goes out about 29 s into the run, so
// its line must appear within 30 s of board time.
TEST(DemoConsoleProgramTest, FastRunsAheadOfTheWallClock) {
  const RunResult r = run(PULSAR_PATH, "--seconds 30 --fast");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Sending msg: 0x1D 00 00 00 total count = 29\r\n"), std::string::npos) << r.output;
}

TEST(DemoConsoleProgramTest, HelpAndBadOptionsEndTheProgramWithTheirCodes) {
  const RunResult help = run(SELFECHO_PATH, "--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output.rfind("Usage: selfecho [--seconds N] [--alone] [--fast]\n", 0), 0u) << help.output;

  const RunResult bad = run(HEARKEN_PATH, "--second 3", "2>&1");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.output, "hearken: unknown option '--second'\nTry 'hearken --help' for the options.\n");
}

// One command line and its expected result. `runs` selects which fields are compared: seconds,
// alone and fast when it is true, exitCode when it is false.
struct OptionCase {
  std::vector<std::string> args;
  int exitCode;        // when no options result
  bool runs;           // options result
  double seconds;      // 0: none given
  bool alone;
  bool fast;
  const char* error;   // start of the error text, if any
};

TEST(DemoOptionsTest, ReadsTheCommandLine) {
  const demos::DemoDescription demo{"pulsar", "summary", "a peer"};
  const OptionCase cases[] = {
      {{}, 0, true, 0, false, false, ""},
      {{"--seconds", "3"}, 0, true, 3, false, false, ""},
      {{"--seconds=0.25", "--alone", "--fast"}, 0, true, 0.25, true, true, ""},
      {{"--alone", "--seconds", "1e2"}, 0, true, 100, true, false, ""},
      {{"--help", "--bogus"}, 0, false, 0, false, false, ""},
      {{"--seconds"}, 1, false, 0, false, false, "pulsar: --seconds needs a number of seconds\n"},
      {{"--seconds", "0"}, 1, false, 0, false, false, "pulsar: --seconds takes a positive number of seconds, not '0'"},
      {{"--seconds", "-2"}, 1, false, 0, false, false, "pulsar: --seconds takes a positive number"},
      {{"--seconds", "3s"}, 1, false, 0, false, false, "pulsar: --seconds takes a positive number of seconds, not '3s'"},
      {{"--seconds", "nan"}, 1, false, 0, false, false, "pulsar: --seconds takes a positive number"},
      {{"--seconds="}, 1, false, 0, false, false, "pulsar: --seconds takes a positive number of seconds, not ''"},
      {{"--seconds", "1e12"}, 1, false, 0, false, false, "pulsar: --seconds takes a positive number"},
      {{"-x"}, 1, false, 0, false, false, "pulsar: unknown option '-x'\nTry 'pulsar --help'"},
      {{"extra"}, 1, false, 0, false, false, "pulsar: unexpected argument 'extra'"},
  };
  for (const OptionCase& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE("arguments:" + joined);
    std::ostringstream out;
    std::ostringstream err;
    const demos::ParsedCommandLine parsed = demos::parseCommandLine(c.args, demo, out, err);
    ASSERT_EQ(parsed.options.has_value(), c.runs);
    EXPECT_EQ(err.str().rfind(c.error, 0), 0u) << err.str();
    if (c.runs) {
      EXPECT_EQ(parsed.options->seconds.value_or(0), c.seconds);
      EXPECT_EQ(parsed.options->alone, c.alone);
      EXPECT_EQ(parsed.options->fast, c.fast);
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_EQ(parsed.exitCode, c.exitCode);
      EXPECT_EQ(out.str().empty(), c.exitCode != 0) << "usage text only for --help";
    }
  }
}

}  // namespace

// The command line the three demo consoles share.
#ifndef BENCH_APPS_DEMOS_DEMO_OPTIONS_H
#define BENCH_APPS_DEMOS_DEMO_OPTIONS_H

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace demos {

struct DemoOptions {
  std::optional<double> seconds;  // virtual run time; none runs until interrupted
  bool alone = false;             // no other node on the bus
  bool fast = false;              // do not keep pace with the wall clock
};

// What one demo says about itself in its usage text.
struct DemoDescription {
  std::string program;  // the command name
  std::string summary;  // one line on what the board does
  std::string peer;     // what shares the bus unless --alone is given
};

// Exit codes of the demo consoles; a bad command line is 1, as for every
// program of the project.
constexpr int kDemoExitDone = 0;
constexpr int kDemoExitUsage = 1;
constexpr int kDemoExitFailed = 2;  // the board could not start, or stopped

// The outcome of reading a command line: options to run with, or an exit
// code after the usage text (--help, 0) or an error (1) has been printed.
struct ParsedCommandLine {
  std::optional<DemoOptions> options;
  int exitCode = 0;
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, const DemoDescription& demo,
                                   std::ostream& out, std::ostream& err);

void printUsage(const DemoDescription& demo, std::ostream& out);

}  // namespace demos

#endif  // BENCH_APPS_DEMOS_DEMO_OPTIONS_H

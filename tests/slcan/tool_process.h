// Outside tools as child processes, run to their end with output captured.
#ifndef TESTS_SLCAN_TOOL_PROCESS_H
#define TESTS_SLCAN_TOOL_PROCESS_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace slcan_test {

struct ToolResult {
  bool finished = false;  // false: still running at the limit, then killed
  int exitCode = -1;      // -1 when it ended by a signal
  std::string out;        // standard output and error, interleaved
};

// Runs argv (argv[0] searched on PATH), standard input from /dev/null, for at
// most `limit`.
ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// A python3 that has python-can and pyserial: the system one first (a user's
// own Python on PATH may lack them).
std::optional<std::string> PythonWithCan();

}  // namespace slcan_test

#endif  // TESTS_SLCAN_TOOL_PROCESS_H

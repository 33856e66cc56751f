// Runs a program as a child process with its output captured.
#ifndef TESTS_TARGETPICK_CHILD_PROCESS_H
#define TESTS_TARGETPICK_CHILD_PROCESS_H

#include <chrono>
#include <string>
#include <vector>

namespace targetpick_test {

using Clock = std::chrono::steady_clock;

struct ChildResult {
  bool finished = false;  // false: still running at the limit, then killed
  int exitCode = -1;      // the exit status, or -1 when it ended by a signal
  std::string out;
  std::string err;
  Clock::time_point ended;  // when its end was seen (within a millisecond)
};

// Starts argv[0] (searched on PATH) with the current environment plus
// `environment` ("NAME=value" entries, replacing those of the same name),
// standard input from /dev/null, and waits at most `limit`.
ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment,
                     std::chrono::milliseconds limit);

// Whether a program of that name is found on PATH.
bool ProgramOnPath(const std::string& name);

}  // namespace targetpick_test

#endif  // TESTS_TARGETPICK_CHILD_PROCESS_H

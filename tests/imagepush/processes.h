// Programs under test as child processes: run to the end with the output
// captured, or kept running in the background for as long as a test needs.
#ifndef TESTS_IMAGEPUSH_PROCESSES_H
#define TESTS_IMAGEPUSH_PROCESSES_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace imagepush_test {

using Clock = std::chrono::steady_clock;

struct RunResult {
  bool finished = false;  // false: still running at the limit, then killed
  int exitCode = -1;      // the exit status, or -1 when it ended by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (searched on PATH) with standard input from /dev/null and
// the current environment plus `environment` ("NAME=value", replacing those
// of the same name), and waits at most `limit`.
RunResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     const std::vector<std::string>& environment = {});

// A program running in its own process group, its standard output and error
// going to one file. Destroying it ends the whole group: SIGTERM first, so
// the program can stop its own children, then SIGKILL.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::string& outputPath);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // The exit code once it has ended by itself within `limit` (-1 for a
  // signal), or nothing while it still runs.
  std::optional<int> waitFor(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// Polls `path` until a line containing `text` is in it, at most `limit`.
bool WaitForLineIn(const std::string& path, const std::string& text,
                   std::chrono::milliseconds limit);

std::string ReadFile(const std::string& path);

}  // namespace imagepush_test

#endif  // TESTS_IMAGEPUSH_PROCESSES_H

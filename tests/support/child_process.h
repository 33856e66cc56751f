// Programs under test as child processes: run to their end with the output
// captured, or kept running in the background for as long as a test needs.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H
#define TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using Clock = std::chrono::steady_clock;

struct ChildResult {
  bool finished = false;  // false: still running at the limit, then killed
  int exitCode = -1;      // the exit status, or -1 when it ended by a signal
  int signal = 0;         // the signal that ended it, or 0
  std::string out;        // standard output (and error, with Streams::kTogether)
  std::string err;
  Clock::time_point ended;  // when its end was seen (within a millisecond)
};

enum class Streams {
  kApart,     // standard output and error captured apart
  kTogether,  // standard error interleaved into `out`
};

// Starts argv[0] (searched on PATH) with the current environment plus
// `environment` ("NAME=value" entries, replacing those of the same name),
// standard input from /dev/null, and waits at most `limit`. Throws
// std::system_error when it cannot be started.
ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, std::chrono::milliseconds limit,
                     Streams streams = Streams::kApart);

// A program running in its own process group, its standard output and error
// going to one file. Destroying it ends the whole group: SIGTERM first, so
// the program can stop its own children, then SIGKILL.
class BackgroundChild {
 public:
  BackgroundChild(const std::vector<std::string>& argv, const std::string& outputPath);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  // The exit code once it has ended by itself within `limit` (-1 for a
  // signal), or nothing while it still runs.
  std::optional<int> waitFor(std::chrono::milliseconds limit);
  // Once it has ended: the signal that ended it, or 0.
  int signal() const { return signal_; }
  // Asks the group to stop (SIGTERM); waitFor tells when it has.
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  int signal_ = 0;
};

// Polls `path` until a line containing `text` is in it, at most `limit`.
bool WaitForLineIn(const std::string& path, const std::string& text,
                   std::chrono::milliseconds limit);

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Whether a program of that name is found on PATH.
bool ProgramOnPath(const std::string& name);

}  // namespace test_support

#endif  // TESTS_SUPPORT_CHILD_PROCESS_H

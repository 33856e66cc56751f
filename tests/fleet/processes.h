// Programs a test starts: canbench in the background, and tools run to
// their end, with their output kept in files of a scratch folder.
#ifndef TESTS_FLEET_PROCESSES_H
#define TESTS_FLEET_PROCESSES_H

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace fleettest {

using test_support::ReadFile;
using test_support::TempDir;

// A program in the background, its stdout and stderr into `log`; ended
// with the object if it still runs.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::string& log);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits until the log holds `text`; false if the program ended first or
  // the time ran out.
  bool waitForText(const std::string& text, std::chrono::seconds limit) { return waitForCount(text, 1, limit); }
  // The same for `count` occurrences of `text`.
  bool waitForCount(const std::string& text, std::size_t count, std::chrono::seconds limit);
  std::size_t countOf(const std::string& text) const;
  // Its exit code, or -1 when it has not ended within `limit`.
  int wait(std::chrono::seconds limit);
  // Asks it to stop (SIGTERM) and waits for its exit code.
  int stop(std::chrono::seconds limit);
  const std::string& log() const { return log_; }

 private:
  test_support::BackgroundChild child_;
  std::string log_;
};

struct Finished {
  int code;            // exit code, or 128 + signal, or -1 on time-out
  std::string output;  // stdout and stderr
};

// Runs a program to its end (killed after `limit`).
Finished runTool(const std::vector<std::string>& argv, std::chrono::seconds limit);

}  // namespace fleettest

#endif  // TESTS_FLEET_PROCESSES_H

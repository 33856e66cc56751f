/*
 * Starts child programs and turns their endings into one number, and follows a background program
 * by rereading its whole log at each look.
 */
#include "processes.h"

#include <optional>
#include <thread>

namespace fleettest {

Background::Background(const std::vector<std::string>& argv, const std::string& log)
    : child_(argv, log), log_(log) {}

std::size_t Background::countOf(const std::string& text) const {
  const std::string all = ReadFile(log_);
  std::size_t n = 0;
  // Resumes past each match, so overlapping matches count once: "aa" in "aaa" gives 1.
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

bool Background::waitForCount(const std::string& text, std::size_t count, std::chrono::seconds limit) {
  const auto end = test_support::Clock::now() + limit;
  while (test_support::Clock::now() < end) {
    if (countOf(text) >= count) return true;
    // Text written between the count above and the program's end is caught by counting once more.
    if (child_.waitFor(std::chrono::milliseconds(0))) return countOf(text) >= count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int Background::wait(std::chrono::seconds limit) {
  const std::optional<int> code = child_.waitFor(limit);
  if (!code) return -1;
  return *code >= 0 ? *code : 128 + child_.signal();
}

int Background::stop(std::chrono::seconds limit) {
  child_.terminate();
  return wait(limit);
}

Finished runTool(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  const test_support::ChildResult r =
      test_support::RunChild(argv, {}, limit, test_support::Streams::kTogether);
  // Time-out is tested first, so a program killed at the limit gives -1, not 128 + its signal.
  const int code = !r.finished ? -1 : r.exitCode >= 0 ? r.exitCode : 128 + r.signal;
  return Finished{code, r.out};
}

}  // namespace fleettest

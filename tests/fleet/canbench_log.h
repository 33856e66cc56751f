// canbench run in the test's own process, and reading its log.
#ifndef TESTS_FLEET_CANBENCH_LOG_H
#define TESTS_FLEET_CANBENCH_LOG_H

#include <cstddef>
#include <string>
#include <vector>

// The log of one run with these arguments; the run must end with exit code 0.
std::string RunCanbench(const std::vector<std::string>& args);

// The time of the first log line holding `what` after position `from`, or -1.
double TimeOf(const std::string& log, const std::string& what, std::size_t from = 0);

#endif  // TESTS_FLEET_CANBENCH_LOG_H

// One canbench run in this process, for tests that read its log.
#ifndef TESTS_FLEET_CANBENCH_LOG_H
#define TESTS_FLEET_CANBENCH_LOG_H

#include <cstddef>
#include <string>
#include <vector>

namespace canbench_test {

// The log of canbench with these arguments; the run must end normally.
std::string RunLog(const std::vector<std::string>& args);

// The time of the first log line holding `what` after position `from`, or -1.
double TimeOf(const std::string& log, const std::string& what, std::size_t from = 0);

}  // namespace canbench_test

#endif  // TESTS_FLEET_CANBENCH_LOG_H

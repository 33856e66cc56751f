// canbench run in the test's process, its log caught in memory.
#ifndef TESTS_FLEET_CANBENCH_LOG_H
#define TESTS_FLEET_CANBENCH_LOG_H

#include <string>
#include <vector>

namespace fleettest {

// Runs canbench with `args` to its end (a test failure unless it ends with
// exit code 0) and returns what it printed.
std::string canbenchLog(const std::vector<std::string>& args);

}  // namespace fleettest

#endif  // TESTS_FLEET_CANBENCH_LOG_H

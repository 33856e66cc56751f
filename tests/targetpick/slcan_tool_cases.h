// Runs of targetpick over an slcan adapter (--slcan) against the fake slcan
// adapter of the canlink tests, described once and checked against each
// build of the tool.
#ifndef TESTS_TARGETPICK_SLCAN_TOOL_CASES_H
#define TESTS_TARGETPICK_SLCAN_TOOL_CASES_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_slcan_adapter.h"
#include "tool_cases.h"

namespace targetpick_test {

// "{port}" in arguments and texts stands for the port argument.
struct SlcanToolCase {
  std::string name;
  std::vector<std::string> args;
  canlink_test::AdapterOptions adapter;
  int exitCode;
  std::string output;                 // the whole standard output
  std::vector<std::string> commands;  // every command line the tool wrote to the adapter
  std::string errorHas = {};          // in the standard error; empty: not checked
};

std::ostream& operator<<(std::ostream& out, const SlcanToolCase& c);
std::vector<SlcanToolCase> SlcanToolCases();

// Runs the case against a fresh fake adapter; `attach` gives the port
// argument that reaches it in the build under test.
void CheckSlcanToolCase(const ToolBuild& build,
                        const std::function<std::string(canlink_test::FakeSlcanAdapter&)>& attach,
                        const SlcanToolCase& c);

}  // namespace targetpick_test

#endif  // TESTS_TARGETPICK_SLCAN_TOOL_CASES_H

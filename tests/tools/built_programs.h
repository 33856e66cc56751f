// The programs this tree built, for the tests of what every program keeps.
#ifndef TESTS_TOOLS_BUILT_PROGRAMS_H
#define TESTS_TOOLS_BUILT_PROGRAMS_H

#include <string>
#include <vector>

namespace tools_test {

struct Program {
  std::string name;
  std::string path;
  bool user;  // a user program: it has a manual page and a completion
};

const std::vector<Program>& BuiltPrograms();

// The user programs among them.
std::vector<Program> UserPrograms();

}  // namespace tools_test

#endif  // TESTS_TOOLS_BUILT_PROGRAMS_H

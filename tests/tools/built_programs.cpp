/*
 * Keeps one table of programs, with rows included from built_programs.inc, and hands out all of it
 * or a filtered copy.
 */
#include "built_programs.h"

namespace tools_test {

const std::vector<Program>& BuiltPrograms() {
  static const std::vector<Program> programs{
#include "built_programs.inc"
  };
  return programs;
}

std::vector<Program> UserPrograms() {
  std::vector<Program> users;
  for (const Program& program : BuiltPrograms()) {
    if (program.user) users.push_back(program);
  }
  return users;
}

}  // namespace tools_test

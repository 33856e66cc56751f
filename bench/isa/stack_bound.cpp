#include "isa/stack_bound.h"

#include <cstdio>
#include <regex>
#include <stdexcept>

#ifndef CANUP_CHECK_STACK
#define CANUP_CHECK_STACK ""
#endif
#ifndef CANUP_PYTHON
#define CANUP_PYTHON ""
#endif
#ifndef CANUP_ARM_OBJDUMP
#define CANUP_ARM_OBJDUMP ""
#endif

namespace bench {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

StackBound flashgateStackBound(const std::string& elf) {
  const std::string script = CANUP_CHECK_STACK, python = CANUP_PYTHON, objdump = CANUP_ARM_OBJDUMP;
  if (script.empty() || python.empty() || objdump.empty()) {
    throw std::runtime_error("the stack check needs python3 and arm-none-eabi-objdump, found at configure time");
  }
  // The same arguments as the arm build's check of flashgate.
  const std::string command = "OBJDUMP=" + quoted(objdump) + " " + quoted(python) + " " + quoted(script) +
                              " --elf " + quoted(elf) +
                              " --stack-symbol __stack --margin 32 --indirect 64"
                              " --entry ResetISR UpdateHandler UpdaterCAN AppUpdaterCAN 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + script);
  StackBound bound{0, 0, 0, {}};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) bound.report += buffer;
  const int status = pclose(pipe);
  std::smatch m;
  static const std::regex worst(R"(worst chain (\d+) bytes, limit \d+ \((\d+)-byte stack less (\d+) )");
  if (status != 0 || !std::regex_search(bound.report, m, worst)) {
    throw std::runtime_error("the stack check of " + elf + " failed:\n" + bound.report);
  }
  bound.worstChain = static_cast<std::uint32_t>(std::stoul(m[1]));
  bound.stackBytes = static_cast<std::uint32_t>(std::stoul(m[2]));
  bound.margin = static_cast<std::uint32_t>(std::stoul(m[3]));
  return bound;
}

}  // namespace bench

/*
 * Runs an external Python check on an ELF file through the shell and turns one line of its output
 * into numbers. The script, interpreter and file names are quoted for the shell, and stderr joins
 * stdout, so error text ends up in the report as well. A missing tool, a failed run or output
 * without the expected line ends in std::runtime_error, so a returned bound carries parsed
 * figures.
 */
#include "isa/stack_bound.h"

#include <cstdio>
#include <string>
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
      // A single-quoted shell string cannot contain a single quote, so each one closes the string,
      // adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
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
  // "worst chain N bytes, limit L (S-byte stack less M ..."
  const std::size_t at = bound.report.find("worst chain ");
  unsigned worst = 0, limit = 0, stack = 0, margin = 0;
  // All four conversions must succeed, so a reworded line raises the error instead of leaving
  // zeros in the bound.
  if (status != 0 || at == std::string::npos ||
      std::sscanf(bound.report.c_str() + at, "worst chain %u bytes, limit %u (%u-byte stack less %u ", &worst,
                  &limit, &stack, &margin) != 4) {
    throw std::runtime_error("the stack check of " + elf + " failed:\n" + bound.report);
  }
  bound.worstChain = worst;
  bound.stackBytes = stack;
  bound.margin = margin;
  return bound;
}

}  // namespace bench

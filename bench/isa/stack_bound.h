// The boot loader's static stack bound: what scripts/check-stack.py computes
// for flashgate's entries (the arm build runs the same check and fails when
// the bound does not fit), to stand beside the depth a run really reached.
#ifndef BENCH_ISA_STACK_BOUND_H
#define BENCH_ISA_STACK_BOUND_H

#include <cstdint>
#include <string>

namespace bench {

struct StackBound {
  std::uint32_t worstChain;  // bytes of the deepest call chain from any entry
  std::uint32_t stackBytes;  // size of the stack section
  std::uint32_t margin;      // kept free for an exception entry
  std::string report;        // the script's output
};

// Runs the check on `elf` with flashgate's entries, stack symbol, margin and
// allowance for ROM calls. std::runtime_error with the script's output when
// it cannot run or fails.
StackBound flashgateStackBound(const std::string& elf);

}  // namespace bench

#endif  // BENCH_ISA_STACK_BOUND_H

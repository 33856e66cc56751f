// Where the stores of one pass of a loop land, when every one of them is
// relative to SP (pushes, stack locals) or to a register the pass leaves
// alone: the watch then compares only that stretch of SRAM between passes
// instead of all of it.
#ifndef BENCH_ISA_PASS_STORES_H
#define BENCH_ISA_PASS_STORES_H

#include <cstdint>
#include <vector>

#include "idle_watch.h"

namespace bench {

// [lo, hi) covering every byte of SRAM ([sramBase, sramEnd)) the pass's
// stores may write, the registers holding `regs` at the head; false when a
// store is not of a form followed. `code` gives the bytes at a block's address.
// With `written`, also the registers (bit n: rn) some instruction of the
// pass writes: the answer depends only on the code, SP and the head values
// of r0-r12 outside that set.
bool passStoreWindow(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
                     const IdleWatch::State& regs, std::uint32_t sramBase, std::uint32_t sramEnd, std::uint32_t& lo,
                     std::uint32_t& hi, std::uint16_t* written = nullptr);

}  // namespace bench

#endif  // BENCH_ISA_PASS_STORES_H

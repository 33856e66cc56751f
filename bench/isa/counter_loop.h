// How far a polling loop bounded by a counter may be skipped. Every pass of
// such a loop moves one register by the same step and leaves everything
// else as it was; the passes stay alike until a comparison on the counter
// (or the flags of its step) would come out differently.
#ifndef BENCH_ISA_COUNTER_LOOP_H
#define BENCH_ISA_COUNTER_LOOP_H

#include <cstdint>
#include <vector>

#include "idle_watch.h"

namespace bench {

// The passes from the loop's head (registers `regs`, the counter holding
// regs[counter]) that run exactly as the pass just completed did. 0 unless
// the code of `blocks` touches the counter only by one add or subtract of a
// constant (the step) and by comparisons with constants or with registers
// the loop never writes. `code` gives the bytes at a block's address.
std::uint64_t counterPassesAlike(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code,
                                 const void* context,
                                 unsigned counter, std::int32_t step, const IdleWatch::State& regs);

}  // namespace bench

#endif  // BENCH_ISA_COUNTER_LOOP_H

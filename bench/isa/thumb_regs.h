// The registers a Thumb instruction reads and writes, for the loop analyses
// of fast-forward. Both err on the side of more registers: every register
// for a form not covered.
#ifndef BENCH_ISA_THUMB_REGS_H
#define BENCH_ISA_THUMB_REGS_H

#include <cstdint>

#include "thumb_cost.h"

namespace bench {

std::uint16_t readsOf(std::uint16_t first, std::uint16_t second);
// 16-bit forms and 32-bit single loads and stores exactly; other 32-bit
// ones as `insn` (decodeThumb's) gives them.
std::uint16_t writesOf(std::uint16_t first, std::uint16_t second, const ThumbInsn& insn);

}  // namespace bench

#endif  // BENCH_ISA_THUMB_REGS_H

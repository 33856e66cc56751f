// Flash's wait states as the processor's timing sees them. Up to 40 MHz
// flash answers in one cycle. Above that it runs at half the system clock,
// reading a 64-bit line at a time into a buffer of two lines: straight-line
// code never waits (two words every two cycles keep ahead of one
// instruction a cycle), and a taken branch into flash waits one cycle for
// its line unless that line is one of the two just fetched (a short loop).
// Code in SRAM or ROM never waits.
//
// The wait is a fact of the block that ends in the branch, worked out once
// when the block is analysed; running code only picks, per clock, whether
// to add it. The rule is static: a conditional branch counts as taken, as
// the cycle costs count it, and a branch through a register or the stack
// (a return, a call through a table) goes to the memory it comes from.
#ifndef BENCH_ISA_FLASH_PREFETCH_H
#define BENCH_ISA_FLASH_PREFETCH_H

#include <cstdint>
#include <optional>

#include "thumb_cost.h"

namespace bench {

constexpr std::uint32_t kFlashNoWaitHz = 40000000;
constexpr std::uint32_t kFlashLineBytes = 8;

constexpr bool flashWaitsAt(std::uint32_t hz) { return hz > kFlashNoWaitHz; }
bool inFlash(std::uint32_t address);

// Where the direct branch at `pc` (B, B<c>, CBZ, CBNZ, BL; halfwords
// `first` and `second`) goes; nullopt for any other instruction.
std::optional<std::uint32_t> directBranchTarget(std::uint16_t first, std::uint16_t second, std::uint32_t pc);

// The cycles flash adds above 40 MHz to a block of [start, end) whose last
// instruction is `last`, going to `target` when that is known.
std::uint8_t flashWaitOfBlock(std::uint32_t start, std::uint32_t end, const ThumbInsn& last,
                              std::optional<std::uint32_t> target);

// The cycles flash adds above 40 MHz to exception entry: the handler's
// first line, at `handler`.
inline std::uint8_t flashWaitOfEntry(std::uint32_t handler) { return inFlash(handler) ? 1 : 0; }

}  // namespace bench

#endif  // BENCH_ISA_FLASH_PREFETCH_H

// What the instruction-level core's source files share: the memory map as
// the engine sees it, exception numbers and cycle costs.
#ifndef BENCH_ISA_ISA_INTERNAL_H
#define BENCH_ISA_ISA_INTERNAL_H

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "chip/memory.h"
#include "chip/scs.h"

namespace bench {
namespace isa {

constexpr std::uint32_t kFlashEnd = FlashMemory::kBase + FlashMemory::kSize;
constexpr std::uint32_t kSramBase = Sram::kBase;
constexpr std::uint32_t kSramEnd = Sram::kBase + Sram::kSize;
constexpr std::uint32_t kRomTableBase = 0x01000000;
constexpr std::uint32_t kRomTableSize = 0x4000;
constexpr std::uint32_t kApbBase = 0x40000000;
constexpr std::uint32_t kApbSize = 0x100000;
constexpr std::uint32_t kScsBase = SystemControlSpace::kBase;
constexpr std::uint32_t kScsSize = 0x1000;
constexpr std::uint32_t kUart0Data = 0x4000C000;
constexpr std::uint32_t kSysTickValue = 0xE000E018;  // counts down by itself
// TIMER0-5: GPTMTAR/TBR/TAV/TBV count by themselves.
inline bool timerCounter(std::uint32_t address) {
  return address - 0x40030000u < 0x6000u && (address & 0xFFFu) - 0x48u < 0x10u;
}
// System control: the PLL lock, oscillator and peripheral-ready bits turn
// on as time passes, with no event to mark the moment.
constexpr std::uint32_t kSysCtlBase = 0x400FE000;
constexpr std::uint32_t kSysCtlSize = 0x1000;
constexpr std::uint32_t kNoReturn = 0xFFFFFFF0;  // an address no program reaches

// Exception numbers.
constexpr unsigned kNmi = 2, kHardFault = 3, kBusFault = 5, kUsageFault = 6, kSvCall = 11;
// Cortex-M4 exception entry, return and tail-chaining, in cycles.
constexpr std::uint64_t kEntryCycles = 12, kReturnCycles = 10, kTailChainCycles = 6;

constexpr std::uint32_t kControlSpsel = 1u << 1, kControlFpca = 1u << 2;
constexpr std::uint32_t kShcsrUsgFaultEna = 1u << 18, kShcsrBusFaultEna = 1u << 17;
// CFSR and HFSR bits.
constexpr std::uint32_t kCfsrPreciseErr = 1u << 9, kCfsrImpreciseErr = 1u << 10, kCfsrBfarValid = 1u << 15;
constexpr std::uint32_t kCfsrUndefInstr = 1u << 16, kCfsrInvState = 1u << 17, kCfsrNoCp = 1u << 19;
constexpr std::uint32_t kCfsrUnaligned = 1u << 24;
constexpr std::uint32_t kHfsrForced = 1u << 30;

inline std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
  return buf;
}

inline bool validExcReturn(std::uint32_t v) {
  switch (v) {
    case 0xFFFFFFF1: case 0xFFFFFFF9: case 0xFFFFFFFD:
    case 0xFFFFFFE1: case 0xFFFFFFE9: case 0xFFFFFFED:
      return true;
    default:
      return false;
  }
}

}  // namespace isa
}  // namespace bench

#endif  // BENCH_ISA_ISA_INTERNAL_H

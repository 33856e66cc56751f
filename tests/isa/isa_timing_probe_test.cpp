// Timing a program on the instruction-level board can observe: loops timed
// from flash, SRAM and ROM at 16 and 80 MHz, where only flash above 40 MHz
// has wait states, and where an interrupt that an access raises is taken.
#include <gtest/gtest.h>

#include <map>

#include "imagefile/elf.h"
#include "isa_bench.h"

namespace {

using bench::picosFromMillis;
using isatest::tinyProgram;

// The probe's cycle count at each phase it marks, read at the marking access.
std::map<std::uint32_t, std::uint64_t> phaseCycles(bool fastForward) {
  const std::string path = isatest::image("flash_timing.elf");
  const std::uint32_t phaseWord = imagefile::ReadElfFile(path).symbols.at("g_ui32ProbePhase");
  bench::IsaBoard board;
  board.setFastForward(fastForward);
  board.loadElf(path);
  board.powerOn();
  std::map<std::uint32_t, std::uint64_t> seen;
  std::uint32_t last = 0;
  const bool ended = board.runUntil(
      [&] {
        const std::uint32_t phase = board.chip().sram().word(phaseWord);
        if (phase != last) {
          last = phase;
          seen.emplace(phase, board.stats().cycles);
        }
        return phase == 0xFFFFFFFF;
      },
      picosFromMillis(50));
  EXPECT_TRUE(ended) << "the probe did not finish";
  EXPECT_FALSE(board.halted()) << *board.halted();
  return seen;
}

TEST(IsaTimingProbe, OnlyFlashAbove40MHzWaitsAndOnlyWhereTheBufferMisses) {
  struct Case {
    const char* loop;
    std::uint64_t cyclesPerPass;
  };
  // The probe's order, six phases each: flash delay, SRAM delay, ROM
  // delay, long loop in flash, long loop in SRAM, at 16 MHz, then at 80 MHz.
  const Case cases[] = {
      {"delay loop in flash at 16 MHz", 3},  {"delay loop in SRAM at 16 MHz", 3},
      {"delay loop in ROM at 16 MHz", 3},    {"long loop in flash at 16 MHz", 12},
      {"long loop in SRAM at 16 MHz", 12},   {"delay loop in flash at 80 MHz", 3},
      {"delay loop in SRAM at 80 MHz", 3},   {"delay loop in ROM at 80 MHz", 3},
      {"long loop in flash at 80 MHz", 13},  {"long loop in SRAM at 80 MHz", 12},
  };
  for (const bool fastForward : {false, true}) {
    const auto seen = phaseCycles(fastForward);
    std::uint32_t p = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.loop) + (fastForward ? ", fast-forward on" : ", fast-forward off"));
      for (std::uint32_t q = p + 2; q < p + 6; ++q) ASSERT_TRUE(seen.count(q)) << "phase " << q << " not marked";
      const std::uint64_t twoThousand = seen.at(p + 3) - seen.at(p + 2);
      const std::uint64_t threeThousand = seen.at(p + 5) - seen.at(p + 4);
      EXPECT_EQ(threeThousand - twoThousand, 1000 * c.cyclesPerPass);
      p += 6;
    }
  }
}

TEST(IsaTimingProbe, AnInterruptAnAccessRaisesIsTakenAtTheEndOfItsStraightLineRun) {
  // Enables IRQ 0 (NVIC_EN0), clears r4, pends IRQ 0 (NVIC_PEND0), then
  // counts in r4 on the way to `b .`; the handler copies r4 to r7. Cases:
  // what follows the pending store.
  struct Case {
    const char* what;
    std::vector<std::uint16_t> after;
    std::uint32_t seenByHandler;
  };
  const Case cases[] = {
      // adds r4, #1; adds r4, #1; b 1f; 1: adds r4, #1
      {"two instructions, then a branch", {0x3401, 0x3401, 0xE7FF, 0x3401}, 2},
      // b 1f; 1: adds r4, #1; adds r4, #1
      {"a branch at once", {0xE7FF, 0x3401, 0x3401}, 0},
      // dsb; isb; adds r4, #1; adds r4, #1
      {"the barriers the architecture asks for", {0xF3BF, 0x8F4F, 0xF3BF, 0x8F6F, 0x3401, 0x3401}, 0},
      // adds r4, #1; dsb; isb; adds r4, #1
      {"one instruction, then the barriers", {0x3401, 0xF3BF, 0x8F4F, 0xF3BF, 0x8F6F, 0x3401}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    //   ldr r0, =NVIC_EN0; ldr r2, =NVIC_PEND0; movs r1, #1; movs r4, #0
    //   str r1, [r0]; str r1, [r2]; <after>; b .
    std::vector<std::uint16_t> code = {0x481F, 0x4A20, 0x2101, 0x2400, 0x6001, 0x6011};
    code.insert(code.end(), c.after.begin(), c.after.end());
    code.push_back(0xE7FE);
    std::uint32_t counted = 0;
    for (const std::uint16_t h : c.after) counted += h == 0x3401;
    bench::IsaBoard board;
    board.loadBytes(tinyProgram(code, {{16, 0x140}},
                                {{0x140, {0x4627, 0x4770}}, {0x180, {0xE100, 0xE000, 0xE200, 0xE000}}}),
                    0);
    board.powerOn();
    board.runFor(picosFromMillis(1));
    ASSERT_FALSE(board.halted()) << *board.halted();
    EXPECT_EQ(board.exceptionsTaken(), 1u);
    EXPECT_EQ(board.coreRegister(7), c.seenByHandler) << "instructions run between the access and the handler";
    EXPECT_EQ(board.coreRegister(4), counted) << "main ran every instruction once";
    EXPECT_EQ(board.stats().pc, isatest::kTinyCode + 2 * (code.size() - 1)) << "main reached its end";
  }
}

}  // namespace

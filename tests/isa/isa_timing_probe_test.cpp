// Timing a program on the instruction-level board can observe: loops timed
// from flash, SRAM and ROM at 16 and 80 MHz, where only flash above 40 MHz
// has wait states.
#include <gtest/gtest.h>

#include <map>

#include "isa/elf_image.h"
#include "isa_bench.h"

namespace {

using bench::picosFromMillis;

// The probe's cycle count at each phase it marks, read at the marking access.
std::map<std::uint32_t, std::uint64_t> phaseCycles(bool fastForward) {
  const std::string path = isatest::image("flash_timing.elf");
  const std::uint32_t phaseWord = bench::readElfImage(path).symbols.at("g_ui32ProbePhase");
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

}  // namespace

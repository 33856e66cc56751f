// Timing a program on the instruction-level board can observe: loops timed
// from flash, SRAM and ROM at 16 and 80 MHz, where only flash above 40 MHz
// has wait states, and where an interrupt that an access raises is taken.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "imagefile/elf.h"
#include "isa/block_cache.h"
#include "isa/flash_prefetch.h"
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

TEST(FlashWait, DirectBranchesGoWhereTheirEncodingSays) {
  struct Case {
    const char* what;
    std::uint16_t first, second;
    std::uint32_t pc;
    std::optional<std::uint32_t> target;
  };
  const Case cases[] = {
      {"bne .-2", 0xD1FD, 0, 0x100, 0xFE},
      {"b .", 0xE7FE, 0, 0x200, 0x200},
      {"cbz r0, +2", 0xB108, 0, 0x300, 0x306},
      {"cbnz r0, +64", 0xBB00, 0, 0x300, 0x344},
      {"bl forward", 0xF000, 0xFFFE, 0x1000, 0x2000},
      {"bl backward", 0xF7FE, 0xFFFE, 0x2000, 0x1000},
      {"b.w forward", 0xF000, 0xBFFE, 0x1000, 0x2000},
      {"bne.w .-2", 0xF47F, 0xAFFD, 0x102, 0x100},
      {"dsb", 0xF3BF, 0x8F4F, 0x100, std::nullopt},
      {"bx lr", 0x4770, 0, 0x100, std::nullopt},
      {"pop {pc}", 0xBD00, 0, 0x100, std::nullopt},
      {"adds r4, #1", 0x3401, 0, 0x100, std::nullopt},
      {"svc 0", 0xDF00, 0, 0x100, std::nullopt},
      {"udf", 0xDE00, 0, 0x100, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bench::directBranchTarget(c.first, c.second, c.pc), c.target) << c.what;
  }
}

TEST(FlashWait, OnlyABranchToALineNotJustFetchedWaits) {
  struct Case {
    const char* what;
    std::uint32_t address;
    std::vector<std::uint16_t> code;
    unsigned wait;
  };
  const std::vector<std::uint16_t> longLoop = {0x3801, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00,
                                               0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xD1F4};
  const Case cases[] = {
      {"delay loop in one line", 0x100, {0x3801, 0xD1FD}, 0},
      {"delay loop over two lines", 0x106, {0x3801, 0xD1FD}, 0},
      {"delay loop with bne.w", 0x104, {0x3801, 0xF47F, 0xAFFD}, 0},
      {"22-byte loop: its first line has left the buffer", 0x100, longLoop, 1},
      {"the same loop in SRAM", 0x20000100, longLoop, 0},
      {"b . (a spin)", 0x100, {0xE7FE}, 0},
      {"b to the next instruction", 0x100, {0xE7FF}, 0},
      {"b two lines ahead", 0x100, {0xE006}, 1},
      {"return from flash", 0x100, {0x3401, 0x4770}, 1},
      {"return from SRAM", 0x20000100, {0x3401, 0x4770}, 0},
      {"pop {pc} from ROM", 0x01004000, {0xBD00}, 0},
      {"no branch at the end (a page split)", 0x3FC, {0x3401, 0x3401}, 0},
      {"bl from flash into flash", 0x1000, {0xF000, 0xFFFE}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t h : c.code) {
      bytes.push_back(static_cast<std::uint8_t>(h));
      bytes.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    const bench::BlockInfo b = bench::analyseBlock(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                                   c.address, static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(b.flashWait, c.wait) << c.what;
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
    bool atMost = false;  // the engine may end its block sooner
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
      // 388 times adds r4, #1: the 1 KB page ends after the first 378
      {"a straight run over the end of a page", std::vector<std::uint16_t>(388, 0x3401), 378, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    //   ldr r0, =NVIC_EN0; ldr r2, =NVIC_PEND0; movs r1, #1; movs r4, #0
    //   str r1, [r0]; str r1, [r2]; <after>; b .
    // with the literals at 0x480 and the handler at 0x500, past the longest run.
    std::vector<std::uint16_t> code = {0x48DF, 0x4AE0, 0x2101, 0x2400, 0x6001, 0x6011};
    code.insert(code.end(), c.after.begin(), c.after.end());
    code.push_back(0xE7FE);
    std::uint32_t counted = 0;
    for (const std::uint16_t h : c.after) counted += h == 0x3401;
    bench::IsaBoard board;
    ASSERT_LT(isatest::kTinyCode + 2 * code.size(), 0x480u);
    board.loadBytes(tinyProgram(code, {{16, 0x500}},
                                {{0x500, {0x4627, 0x4770}}, {0x480, {0xE100, 0xE000, 0xE200, 0xE000}}}),
                    0);
    board.powerOn();
    board.runFor(picosFromMillis(1));
    ASSERT_FALSE(board.halted()) << *board.halted();
    EXPECT_EQ(board.exceptionsTaken(), 1u);
    if (c.atMost) {
      EXPECT_LE(board.coreRegister(7), c.seenByHandler) << "instructions run between the access and the handler";
      EXPECT_GT(board.coreRegister(7), 0u) << "without the barriers the run goes on";
    } else {
      EXPECT_EQ(board.coreRegister(7), c.seenByHandler) << "instructions run between the access and the handler";
    }
    EXPECT_EQ(board.coreRegister(4), counted) << "main ran every instruction once";
    EXPECT_EQ(board.stats().pc, isatest::kTinyCode + 2 * (code.size() - 1)) << "main reached its end";
  }
}

}  // namespace

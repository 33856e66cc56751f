// The flash controller model on its own: register sequences as the
// datasheet gives them, against a timeline the test moves by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/flash_ctrl.h"
#include "chip/memory.h"

namespace bench {
namespace {

// Runs the flash controller model through its address, data and control registers and compares the
// flash contents, status flags, interrupt line and operation log with what each command should do.
// A command begins with the write to FMC and finishes only when the timeline has moved far enough,
// so tests start it, advance, then look. The fixture writes flash directly to prepare contents,
// which adds nothing to the controller's log. Resetting the controller halfway through stands for
// a cut, with or without torn bits.
constexpr std::uint32_t kFma = 0x000;
constexpr std::uint32_t kFmd = 0x004;
constexpr std::uint32_t kFmc = 0x008;
constexpr std::uint32_t kFcris = 0x00C;
constexpr std::uint32_t kFcim = 0x010;
constexpr std::uint32_t kFcmisc = 0x014;
// Goes in the upper half of the same FMC write as the command bit; a command with another value
// there is refused.
constexpr std::uint32_t kKey = 0xA4420000;
constexpr std::uint32_t kWrite = 0x1;
constexpr std::uint32_t kErase = 0x2;
constexpr std::uint32_t kMerase = 0x4;
constexpr std::uint32_t kAris = 0x1;
constexpr std::uint32_t kPris = 0x2;
constexpr std::uint32_t kInvdris = 0x400;

// Reports a constant 16 MHz and every peripheral as clocked, so clock gating plays no part in
// these tests.
class FixedClock : public SystemClock {
 public:
  std::uint32_t systemClockHz() const override { return 16000000; }
  bool peripheralClocked(std::uint32_t) const override { return true; }
};

class RecordingLines : public InterruptLines {
 public:
  // Appends on each call, even if the level is the same as before. The size of the list therefore
  // counts calls, not just edges.
  void setLine(unsigned irq, bool asserted) override { changes.push_back({irq, asserted}); }
  struct Change {
    unsigned irq;
    bool asserted;
  };
  std::vector<Change> changes;
};

class FlashControllerTest : public ::testing::Test {
 protected:
  // The controller is built from flash and ctx, and ctx from the three members before it, so the
  // declaration order below has to keep ctrl last.
  FlashControllerTest() : ctx{timeline, clock, lines}, ctrl(flash, ctx) {}

  // Gives each word a value derived from its own address, such as 0x5A5A1400 at 0x1400, so a
  // misplaced erase shows. Both arguments should be multiples of 4. The pattern repeats every 64
  // KB because only the low 16 address bits go in.
  void fillPattern(std::uint32_t address, std::uint32_t bytes) {
    for (std::uint32_t a = address; a < address + bytes; a += 4) {
      flash.write(a, 0x5A5A0000u | (a & 0xFFFF), 4);
    }
  }
  // Returns with the erase still running; the caller has to advance the timeline to complete it.
  void startErase(std::uint32_t address) {
    ctrl.write(kFma, address, 4);
    ctrl.write(kFmc, kKey | kErase, 4);
  }
  // Address and data must be in place before the FMC write, because that write starts the
  // operation with whatever they hold.
  void startProgram(std::uint32_t address, std::uint32_t value) {
    ctrl.write(kFma, address, 4);
    ctrl.write(kFmd, value, 4);
    ctrl.write(kFmc, kKey | kWrite, 4);
  }
  void advance(Picos span) { timeline.advanceTo(timeline.now() + span); }

  Timeline timeline;
  FixedClock clock;
  RecordingLines lines;
  ChipContext ctx;
  FlashMemory flash;
  FlashController ctrl;
};

TEST_F(FlashControllerTest, PageEraseTakesItsTimeAndErasesOnlyThatPage) {
  // Fills three 1 KB pages, 0x1000 to 0x1BFF. The middle one is erased, and the words on either
  // side of it are checked afterwards.
  fillPattern(0x1000, 0xC00);
  startErase(0x1400);

  EXPECT_EQ(ctrl.read(kFmc, 4), kErase) << "ERASE stays set while the page is erased";
  // One picosecond short of the end, so the old contents must still be readable.
  advance(FlashController::kPageEraseTime - 1);
  EXPECT_EQ(ctrl.read(kFmc, 4), kErase);
  EXPECT_EQ(flash.word(0x1400), 0x5A5A1400u) << "the page changes when the erase ends";

  advance(1);
  EXPECT_EQ(ctrl.read(kFmc, 4), 0u);
  EXPECT_EQ(ctrl.read(kFcris, 4), kPris);
  for (std::uint32_t a = 0x1400; a < 0x1800; a += 4) {
    ASSERT_EQ(flash.word(a), 0xFFFFFFFFu) << "at 0x" << std::hex << a;
  }
  EXPECT_EQ(flash.word(0x13FC), 0x5A5A13FCu);
  EXPECT_EQ(flash.word(0x1800), 0x5A5A1800u);

  ASSERT_EQ(ctrl.operations().size(), 1u);
  const FlashOperation& op = ctrl.operations()[0];
  EXPECT_EQ(op.kind, FlashOperation::Kind::PageErase);
  EXPECT_EQ(op.address, 0x1400u);
  EXPECT_EQ(op.finished - op.started, FlashController::kPageEraseTime);
  EXPECT_FALSE(op.interrupted);
}

TEST_F(FlashControllerTest, EraseAddressInsideAPageErasesThatPage) {
  fillPattern(0x2000, 0x400);
  startErase(0x23F0);
  advance(FlashController::kPageEraseTime);
  EXPECT_EQ(flash.word(0x2000), 0xFFFFFFFFu);
  // The log holds the start of the page, not the address written: 0x23F0 rounded down to a 1 KB
  // boundary is 0x2000.
  EXPECT_EQ(ctrl.operations().at(0).address, 0x2000u);
}

// The result is the old word ANDed with the value, and the data is invalid if the value has a 1
// where the old word has a 0. In the third case 0xFFFF0000 & 0x12345678 leaves 0x12340000, and the
// lost 0x5678 raises the flag.
TEST_F(FlashControllerTest, WordProgramOnlyClearsBits) {
  struct Case {
    std::uint32_t before;
    std::uint32_t value;
    std::uint32_t after;
    bool invalidData;  // a 0 bit asked to become 1
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0x12345678, 0x12345678, false},
      {0xFFFF0000, 0x12340000, 0x12340000, false},
      {0xFFFF0000, 0x12345678, 0x12340000, true},
      {0x00000000, 0xFFFFFFFF, 0x00000000, true},
  };
  std::uint32_t address = 0x3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "before 0x" << c.before << ", value 0x" << c.value);
    flash.write(address, c.before, 4);
    // Status flags stay set until cleared, so this makes the flag read below belong to this case
    // alone.
    ctrl.write(kFcmisc, 0xFFFFFFFF, 4);
    startProgram(address, c.value);
    EXPECT_EQ(ctrl.read(kFmc, 4), kWrite);
    advance(FlashController::kWordProgramTime);
    EXPECT_EQ(ctrl.read(kFmc, 4), 0u);
    EXPECT_EQ(flash.word(address), c.after);
    EXPECT_EQ((ctrl.read(kFcris, 4) & kInvdris) != 0, c.invalidData);
    address += 4;
  }
  const std::vector<FlashOperation> programs = ctrl.wordPrograms();
  // All four are logged, including the two that raised the invalid-data flag: such a program is
  // still carried out for the bits it can clear.
  ASSERT_EQ(programs.size(), 4u);
  EXPECT_EQ(programs.back().address, 0x300Cu);
  EXPECT_EQ(programs.back().value, 0xFFFFFFFFu);
}

TEST_F(FlashControllerTest, RefusedCommandsStartNothingAndRaiseTheAccessFlag) {
  struct Case {
    const char* what;
    std::uint32_t fma;
    std::uint32_t fmc;
  };
  const Case cases[] = {
      {"erase without the key", 0x1000, kErase},
      {"program with a wrong key", 0x1000, 0x71D50000 | kWrite},
      {"erase outside flash", 0x00040000, kKey | kErase},
      {"program at an SRAM address", 0x20000000, kKey | kWrite},
  };
  // Covers 0x0000 to 0x13FF, so both the target page at 0x1000 and page 0 hold known data. Page 0
  // matters because 0x00040000 and 0x20000000 would wrap to address 0 if the upper bits were
  // dropped.
  fillPattern(0, 0x1400);
  unsigned refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctrl.write(kFcmisc, 0xFFFFFFFF, 4);
    ctrl.write(kFma, c.fma, 4);
    // With 0 as data, a program carried out by mistake would clear bits and show up in the
    // pattern.
    ctrl.write(kFmd, 0, 4);
    ctrl.write(kFmc, c.fmc, 4);
    EXPECT_EQ(ctrl.read(kFmc, 4), 0u) << "nothing in progress";
    // Compared as a whole register: the access flag must be set and the completion flag must not.
    EXPECT_EQ(ctrl.read(kFcris, 4), kAris);
    // The count goes up by one per case and is not affected by clearing the flags.
    EXPECT_EQ(ctrl.refusedCommands(), ++refused);
  }
  // Long enough for a wrongly started erase or program to finish and reach flash before the
  // checks.
  advance(FlashController::kPageEraseTime * 2);
  EXPECT_TRUE(ctrl.operations().empty());
  EXPECT_EQ(flash.word(0x1000), 0x5A5A1000u);
  EXPECT_EQ(flash.word(0x0000), 0x5A5A0000u);
}

TEST_F(FlashControllerTest, CompletionInterruptFollowsMaskAndClear) {
  ctrl.write(kFcim, kPris, 4);
  // Programming 0 never asks a 0 bit to become 1, so completion is the only flag it can raise.
  startProgram(0x1000, 0);
  advance(FlashController::kWordProgramTime);
  ASSERT_EQ(lines.changes.size(), 1u);
  EXPECT_EQ(lines.changes[0].irq, FlashController::kIrq);
  EXPECT_TRUE(lines.changes[0].asserted);
  EXPECT_EQ(ctrl.read(kFcmisc, 4), kPris);

  ctrl.write(kFcmisc, kPris, 4);  // write 1 to clear, here and in FCRIS
  EXPECT_EQ(ctrl.read(kFcris, 4), 0u);
  ASSERT_EQ(lines.changes.size(), 2u);
  EXPECT_FALSE(lines.changes[1].asserted);

  // With the mask off, FCRIS still latches the completion while FCMISC, the masked view, reads 0.
  ctrl.write(kFcim, 0, 4);
  startProgram(0x1004, 0);
  advance(FlashController::kWordProgramTime);
  EXPECT_EQ(ctrl.read(kFcris, 4), kPris);
  EXPECT_EQ(ctrl.read(kFcmisc, 4), 0u);
  EXPECT_EQ(lines.changes.size(), 2u) << "a masked completion leaves the line low";
}

TEST_F(FlashControllerTest, MassEraseErasesAllOfFlash) {
  fillPattern(0, 0x400);
  fillPattern(FlashMemory::kSize - 0x400, 0x400);
  // No address is written first: a mass erase does not depend on FMA. Only the first and last 1 KB
  // were filled, and one word at each end is checked.
  ctrl.write(kFmc, kKey | kMerase, 4);
  EXPECT_EQ(ctrl.read(kFmc, 4), kMerase);
  advance(FlashController::kMassEraseTime);
  EXPECT_EQ(ctrl.read(kFmc, 4), 0u);
  EXPECT_EQ(flash.word(0), 0xFFFFFFFFu);
  EXPECT_EQ(flash.word(FlashMemory::kSize - 4), 0xFFFFFFFFu);
}

TEST_F(FlashControllerTest, ResetCutsAnOperationShortAndLeavesFlashAsItWas) {
  fillPattern(0x1000, 0x400);
  startErase(0x1000);
  advance(FlashController::kPageEraseTime / 2);
  ctrl.reset();

  EXPECT_FALSE(ctrl.busy());
  EXPECT_EQ(ctrl.read(kFmc, 4), 0u);
  // A whole erase time after the reset, so a completion still pending on the timeline would strike
  // now and erase the page.
  advance(FlashController::kPageEraseTime);
  EXPECT_EQ(flash.word(0x1000), 0x5A5A1000u);
  // The cut operation stays in the log, marked as interrupted, and survives the controller's
  // reset.
  ASSERT_EQ(ctrl.operations().size(), 1u);
  EXPECT_TRUE(ctrl.operations()[0].interrupted);
  EXPECT_TRUE(ctrl.wordPrograms().empty());
}

// With tearing on, a cut leaves a seeded subset of the operation's bits
// changed: only bits the operation changes, the same ones for the same seed.
TEST_F(FlashControllerTest, TornOperationsChangePartOfTheirBitsAsTheSeedSays) {
  struct Cut {
    std::vector<std::uint8_t> page;  // 0x1000-0x13FF afterwards
    std::uint32_t word;              // 0x1400 afterwards
  };
  // Puts flash back to the same contents, then cuts one erase and one program halfway under the
  // given seed. Two calls with equal seeds must therefore give equal results. The program goes
  // from 0xF0F0FFFF towards 0xF0F0FFFF & 0x0F0F0000 = 0, so each of the 24 set bits may or may not
  // have been cleared at the cut.
  auto cutBoth = [this](std::uint64_t seed) {
    flash.eraseAll();
    fillPattern(0x1000, 0x400);
    flash.write(0x1400, 0xF0F0FFFF, 4);
    ctrl.setTearing(seed);
    startErase(0x1000);
    advance(FlashController::kPageEraseTime / 2);
    ctrl.reset();
    startProgram(0x1400, 0x0F0F0000);
    advance(FlashController::kWordProgramTime / 2);
    ctrl.reset();
    // The page is copied out because the next call overwrites flash.
    return Cut{std::vector<std::uint8_t>(flash.at(0x1000), flash.at(0x1000) + 0x400), flash.word(0x1400)};
  };

  std::vector<Cut> cuts;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    cuts.push_back(cutBoth(seed));
    const Cut& c = cuts.back();
    for (std::uint32_t i = 0; i < 0x400; i += 4) {
      // The same formula as in fillPattern, giving the word as it stood before the erase.
      const std::uint32_t before = 0x5A5A0000u | ((0x1000 + i) & 0xFFFF);
      std::uint32_t after = 0;
      for (unsigned b = 0; b < 4; ++b) {
        // Rebuilds the word from its bytes, lowest address in the lowest bits.
        after |= static_cast<std::uint32_t>(c.page[i + b]) << (8 * b);
      }
      // A bit that was 1 and is now 0 would make the AND differ from the old word.
      ASSERT_EQ(after & before, before) << "an erase only raises bits, at 0x" << std::hex << 0x1000 + i;
    }
    EXPECT_EQ(c.word & ~0xF0F0FFFFu, 0u) << "a program only clears bits";
    EXPECT_EQ(c.word & 0x0F0F0000u, 0u) << "bits the program keeps are never touched";
    EXPECT_TRUE(ctrl.operations()[ctrl.operations().size() - 1].torn);
    // Empties the log so that the last entry checked in the next round belongs to that round.
    ctrl.clearOperations();
  }
  // Seeds start at 1, so seed 3 is at index 2.
  const Cut again = cutBoth(3);
  EXPECT_EQ(again.page, cuts[2].page) << "the same seed tears the same way";
  EXPECT_EQ(again.word, cuts[2].word);
  bool pagesDiffer = false, partlyErased = false, wordsDiffer = false;
  for (const Cut& c : cuts) {
    // Comparing with the first cut is enough: if none differs from it, all are equal.
    pagesDiffer = pagesDiffer || c.page != cuts[0].page;
    wordsDiffer = wordsDiffer || c.word != cuts[0].word;
    std::size_t raised = 0;
    for (std::uint8_t b : c.page) {
      // No byte of the pattern is 0xFF, since the low address byte reaches only 0xFC. An 0xFF byte
      // was therefore raised by the erase.
      raised += b == 0xFF;
    }
    partlyErased = partlyErased || (raised > 0 && raised < c.page.size());
  }
  EXPECT_TRUE(pagesDiffer && wordsDiffer) << "other seeds tear otherwise";
  EXPECT_TRUE(partlyErased) << "some cut leaves a page neither old nor erased";

  ctrl.setTearing(std::nullopt);
  // Brings the word back to all ones, so that a single bit cleared by the cut would be noticed.
  flash.write(0x1400, 0xFFFFFFFF, 4);
  startProgram(0x1400, 0);
  advance(FlashController::kWordProgramTime / 2);
  ctrl.reset();
  EXPECT_EQ(flash.word(0x1400), 0xFFFFFFFFu) << "without tearing a cut changes nothing";
  EXPECT_FALSE(ctrl.operations().back().torn);
}

TEST_F(FlashControllerTest, SizeRegistersDescribeThe256KbPart) {
  // 0x7F stands for 128 units: 128 * 2 KB is 256 KB of flash, and 128 * 256 B is 32 KB of SRAM.
  EXPECT_EQ(ctrl.read(0xFC0, 4), 0x7Fu);  // FSIZE: (0x7F + 1) * 2 KB
  EXPECT_EQ(ctrl.read(0xFC4, 4), 0x7Fu);  // SSIZE: (0x7F + 1) * 256 B
  // A halfword read is accepted here, unlike the byte write to FMA in the next test.
  EXPECT_EQ(ctrl.read(0xFC0, 2), 0x7Fu);
}

// Each access is stored as a function and made inside the try block. Expected addresses are the
// register offsets added to 0x400FD000, so a fault on FMC at 0x008 must name 0x400FD008.
TEST_F(FlashControllerTest, ModelFaultsNameTheAddress) {
  struct Case {
    const char* what;
    std::function<void()> access;
    const char* address;
  };
  const Case cases[] = {
      {"read of an unmodelled register", [this] { ctrl.read(0x020, 4); }, "0x400FD020"},
      {"write to an unmodelled register", [this] { ctrl.write(0x100, 0, 4); }, "0x400FD100"},
      {"write to FSIZE", [this] { ctrl.write(0xFC0, 0, 4); }, "0x400FDFC0"},
      {"write to FCRIS", [this] { ctrl.write(kFcris, 0, 4); }, "0x400FD00C"},
      {"byte write to FMA", [this] { ctrl.write(kFma, 0, 1); }, "0x400FD000"},
      {"commit of a non-volatile register", [this] { ctrl.write(kFmc, kKey | 0x8, 4); }, "0x400FD008"},
      {"two operations at once", [this] { ctrl.write(kFmc, kKey | kWrite | kErase, 4); }, "0x400FD008"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.access();
      ADD_FAILURE() << "no ModelFault";
    } catch (const ModelFault& f) {
      EXPECT_NE(std::string(f.what()).find(c.address), std::string::npos) << f.what();
    }
  }
}

TEST_F(FlashControllerTest, StartingWhileBusyIsAModelFault) {
  startErase(0x1000);
  // A fault from any of the three register writes in startProgram satisfies this check.
  EXPECT_THROW(startProgram(0x2000, 0), ModelFault);
}

}  // namespace
}  // namespace bench

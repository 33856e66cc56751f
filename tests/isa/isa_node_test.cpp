// flashgate with hopper at 0x1000 on one instruction-level board: the boot
// loader starts hopper, the select frame makes hopper hand over through the
// word at 0x2C, and the updater runs from its SRAM copy on a stack that
// holds what it needs.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include "chip/scs.h"
#include "chip/sysctl.h"
#include "imagefile/elf.h"
#include "isa/update_driver.h"
#include "isa_bench.h"
#include "protocol/can_update.h"

namespace {

using bench::CanFrame;
using bench::picosFromMillis;
using bench::picosFromSeconds;
using isatest::IsaBench;

constexpr std::uint32_t kSelectId = 0x1F028000;

bool inHopper(std::uint32_t pc) { return pc >= 0x1000 && pc < 0x20000000; }

// From reset with no application, the updater runs the chip and CAN0 from
// the crystal, with the bit timing of the widest clock tolerance 125 kbit/s
// allows at 16 MHz; on a board without a crystal it stays on the internal
// oscillator with the same timing and still answers.
TEST(IsaNodeTest, ResetPathUpdaterRunsCanFromTheCrystalWithTheWidestTolerance) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> crystal;
    std::uint32_t oscillatorSource;  // RCC.OSCSRC
  };
  const Case cases[] = {{"16 MHz crystal", 16000000, 0}, {"no crystal", std::nullopt, 1}};
  // 16 clocks a quantum, 8 quanta a bit, the sample point after 5, a jump
  // of 3: a tolerance of 1.49 % (SJW 1 at 16 quanta gave 0.31 %).
  constexpr std::uint32_t kWidestTiming = 0x238F;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsaBench b;
    b.board.chip().sysctl().setCrystal(c.crystal);
    bench::UpdateDriver driver(b.board, b.bus, isatest::kBoardNode);
    b.start({"flashgate.elf"});
    b.board.runFor(picosFromMillis(100));
    const std::optional<bench::UpdateDriver::Answer> ping = driver.ping();
    ASSERT_TRUE(ping.has_value()) << "the updater does not answer " << b.board.halted().value_or("");
    EXPECT_EQ(ping->code, UPDATE_ACK_SUCCESS);
    bench::SysCtl& sysctl = b.board.chip().sysctl();
    EXPECT_EQ((sysctl.rcc() >> 4) & 3, c.oscillatorSource) << std::hex << sysctl.rcc();
    EXPECT_EQ(sysctl.rcc() & 1, c.crystal ? 0u : 1u) << "MOSCDIS: the oscillator off without a crystal";
    EXPECT_EQ(sysctl.systemClockHz(), 16000000u);
    EXPECT_EQ(b.board.chip().read(0x4004000C, 4), kWidestTiming) << "CAN0 BIT";
  }
}

TEST(IsaNodeTest, SelectFrameHandsOverToTheUpdaterRunningFromSram) {
  IsaBench b;
  b.start({"flashgate.elf", "hopper.elf"});
  b.board.runFor(picosFromMillis(100));
  ASSERT_FALSE(b.board.halted());
  EXPECT_TRUE(inHopper(b.board.stats().pc)) << std::hex << b.board.stats().pc;

  b.bus.sendAt(b.board.now() + picosFromMillis(1), CanFrame::extendedId(kSelectId, {0x02}));
  ASSERT_TRUE(b.board.runUntil([&] { return b.board.stats().pc >= 0x20000000; }, picosFromSeconds(3)))
      << "hopper kept running at pc 0x" << std::hex << b.board.stats().pc;
  b.board.runFor(picosFromMillis(10));
  const std::uint32_t pc = b.board.stats().pc;
  EXPECT_GE(pc, 0x20000000u);
  EXPECT_LT(pc, 0x20001000u) << "inside the boot loader's SRAM copy";
  EXPECT_EQ(b.board.chip().scs().vtor(), 0x20000000u) << "the boot loader's table in SRAM";

  // The updater answers a ping with a success acknowledgement.
  b.bus.sendAt(b.board.now() + picosFromMillis(1), CanFrame::extendedId(UPDATE_MSG_PING));
  ASSERT_TRUE(b.runUntilDelivered(1, picosFromMillis(100))) << b.candump();
  const CanFrame ack = b.delivered().front().frame;
  EXPECT_EQ(ack.id, static_cast<std::uint32_t>(UPDATE_MSG_ACK));
  ASSERT_GE(ack.dataBytes(), 1u);
  EXPECT_EQ(ack.data[0], UPDATE_ACK_SUCCESS);

  // A download and the first half of its data take the updater through
  // flash erase and programming: its deepest call chains.
  b.bus.sendAt(b.board.now() + picosFromMillis(1),
               CanFrame::extendedId(UPDATE_MSG_DOWNLOAD, {0x00, 0x10, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}));
  b.bus.sendAt(b.board.now() + picosFromMillis(40),
               CanFrame::extendedId(UPDATE_MSG_SEND_DATA, {0x00, 0x80, 0x00, 0x20, 0x01, 0x10, 0x00, 0x00}));
  ASSERT_TRUE(b.runUntilDelivered(3, picosFromMillis(200))) << b.candump();
  for (const bench::BusRecord& r : b.delivered()) {
    EXPECT_EQ(r.frame.id, static_cast<std::uint32_t>(UPDATE_MSG_ACK));
    EXPECT_EQ(r.frame.data[0], UPDATE_ACK_SUCCESS) << b.candump();
  }

  // The deepest stack the updater reached, against its 256-byte stack.
  const imagefile::ElfContents gate = imagefile::ReadElfFile(isatest::image("flashgate.elf"));
  const std::uint32_t top = gate.symbols.at("__STACK_TOP");
  const std::uint32_t bottom = gate.symbols.at("__stack");
  const std::uint32_t lowest = b.board.stats().lowestSp;
  ASSERT_GE(top - bottom, 256u);
  EXPECT_GE(lowest, bottom + 32) << "room for an exception frame left";
  std::cout << "flashgate stack: deepest " << (top - lowest) << " of " << (top - bottom) << " bytes\n";
  ::testing::Test::RecordProperty("flashgate_stack_bytes", static_cast<int>(top - lowest));
}

TEST(IsaNodeTest, ErasedApplicationLeavesTheBootLoaderInItsUpdater) {
  IsaBench b;
  b.start({"flashgate.elf"});
  b.board.runFor(picosFromMillis(50));
  EXPECT_GE(b.board.stats().pc, 0x20000000u);
  b.bus.sendAt(b.board.now() + picosFromMillis(1), CanFrame::extendedId(UPDATE_MSG_PING));
  ASSERT_TRUE(b.runUntilDelivered(1, picosFromMillis(100))) << b.candump();
  EXPECT_EQ(b.delivered().front().frame.id, static_cast<std::uint32_t>(UPDATE_MSG_ACK));
}

TEST(IsaNodeTest, ResetCommandRestartsTheChipIntoTheApplication) {
  IsaBench b;
  b.start({"flashgate.elf", "hopper.elf"});
  b.bus.sendAt(picosFromMillis(20), CanFrame::extendedId(kSelectId, {0x02}));
  ASSERT_TRUE(b.board.runUntil([&] { return b.board.stats().pc >= 0x20000000; }, picosFromSeconds(3)));
  b.board.runFor(picosFromMillis(10));
  // The updater resets the node through AIRCR; the boot loader then finds
  // hopper's vector words and starts it again.
  b.bus.sendAt(b.board.now() + picosFromMillis(1), CanFrame::extendedId(UPDATE_MSG_RESET));
  ASSERT_TRUE(b.board.runUntil([&] { return inHopper(b.board.stats().pc); }, picosFromSeconds(1)))
      << std::hex << b.board.stats().pc;
  EXPECT_FALSE(b.board.halted());
  EXPECT_EQ(b.board.chip().scs().vtor(), 0x1000u) << "hopper's table, set by the boot loader";
}

TEST(IsaNodeTest, PowerOffStopsTheProgramAndPowerOnStartsItAgain) {
  IsaBench b;
  b.start({"flashgate.elf", "hopper.elf"});
  b.board.runFor(picosFromMillis(50));
  b.board.powerOff();
  const std::uint64_t before = b.board.stats().instructions;
  b.board.runFor(picosFromMillis(50));
  EXPECT_EQ(b.board.stats().instructions, before);
  b.board.powerOn();
  b.board.runFor(picosFromMillis(50));
  EXPECT_TRUE(inHopper(b.board.stats().pc)) << std::hex << b.board.stats().pc;
  EXPECT_GT(b.board.stats().instructions, 0u);
}

}  // namespace

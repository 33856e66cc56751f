// relaybox on the instruction-level board, through the ROM image's driver
// code: a select packet on UART0 becomes one CAN frame, and the self-update
// form enters the ROM's serial boot loader, which halts the board.
#include <gtest/gtest.h>

#include "chip/rom_table.h"
#include "chip/uart.h"
#include "isa_bench.h"

namespace {

using bench::CanFrame;
using bench::picosFromMillis;
using isatest::IsaBench;

const std::vector<std::uint8_t> kSelectPacket = {0x08, 0xC9, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x02};
const std::vector<std::uint8_t> kSelfUpdatePacket = {0x08, 0x22, 0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

TEST(IsaRelayTest, SelectPacketIsAcknowledgedAndForwardedAsOneFrame) {
  IsaBench b;
  b.start({"relaybox.elf"});
  b.board.runFor(picosFromMillis(20));
  b.board.chip().uart0().sendToChip(kSelectPacket, b.board.now());
  ASSERT_TRUE(b.runUntilDelivered(1, picosFromMillis(100))) << b.candump();
  EXPECT_EQ(b.delivered().front().frame, CanFrame::extendedId(0x1F028000, {0x02}));
  const auto& sent = b.board.chip().uart0().transmitted();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().value, 0xCC) << "the packet's acknowledge byte";
  EXPECT_FALSE(b.board.halted());
}

TEST(IsaRelayTest, SelfUpdatePacketEntersTheRomSerialLoaderAndHalts) {
  IsaBench b;
  b.start({"relaybox.elf"});
  b.board.runFor(picosFromMillis(20));
  b.board.chip().uart0().sendToChip(kSelfUpdatePacket, b.board.now());
  b.board.runFor(picosFromMillis(100));
  ASSERT_TRUE(b.board.halted());
  EXPECT_EQ(*b.board.halted(), bench::RomTable::kSerialLoaderReason);
  EXPECT_TRUE(b.board.chip().rom().serialUpdateEntered());
  ASSERT_TRUE(b.board.chip().rom().serialUpdateTime().has_value());
  EXPECT_LE(*b.board.chip().rom().serialUpdateTime(), b.board.now());
  EXPECT_TRUE(b.bus.records().empty()) << "no frame for the self-update form";

  // A halted board runs no more instructions; time and events go on.
  const std::uint64_t before = b.board.stats().instructions;
  b.board.runFor(picosFromMillis(10));
  EXPECT_EQ(b.board.stats().instructions, before);
}

}  // namespace

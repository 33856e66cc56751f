// flashgate and an application on one board: the way from reset to the
// application or the updater, and the hand-over through the word at 0x2C.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip/can.h"
#include "chip/gpio.h"
#include "chip/scs.h"
#include "gate_host.h"
#include "inc/hw_memmap.h"
#include "node_bench.h"
#include "protocol/can_update.h"

namespace node_test {
namespace {

using test_support::NodeBench;
using bench::picosFromMillis;
using bench::picosFromSeconds;

constexpr std::uint32_t kCanCtl = CAN0_BASE + 0x00;
constexpr std::uint32_t kCanBit = CAN0_BASE + 0x0C;
constexpr std::uint32_t kCanInit = 0x01;
constexpr std::uint32_t kCanCce = 0x40;

// SRAM as ProcessorInit leaves it: the stored image copied up to bss_run,
// zeros up to __STACK_TOP, anything above untouched.
void ExpectRelocated(NodeBench& node, std::uint8_t untouched) {
  const bench::Sram& sram = node.board().chip().sram();
  for (std::uint32_t a = SRAM_BASE; a < bss_run; a += 4) {
    ASSERT_EQ(sram.word(a), node.flash().word(a - SRAM_BASE)) << "copy at 0x" << std::hex << a;
  }
  for (std::uint32_t a = bss_run; a < __STACK_TOP; a += 4) {
    ASSERT_EQ(sram.word(a), 0u) << "zero-fill at 0x" << std::hex << a;
  }
  for (std::uint32_t a = __STACK_TOP; a < SRAM_BASE + bench::Sram::kSize; ++a) {
    ASSERT_EQ(sram.read(a, 1), untouched) << "beyond __STACK_TOP at 0x" << std::hex << a;
  }
  EXPECT_EQ(node.board().chip().scs().vtor(), static_cast<std::uint32_t>(SRAM_BASE));
  EXPECT_EQ(node.board().stackPointer(), __STACK_TOP);
}

TEST(NodeBoot, ErasedApplicationAreaEntersTheUpdater) {
  NodeBench node;
  node.board().chip().sram().fill(0xA5);
  node.powerOn();
  ASSERT_TRUE(node.awaitUpdater());
  ExpectRelocated(node, 0xA5);
  EXPECT_EQ(node.board().chip().scs().cpacr() & 0x00F00000u, 0x00F00000u) << "FPU access";
  EXPECT_EQ(node.board().chip().can0().bitRate(), NodeBench::kBitRate) << "from the 16 MHz clock after reset";
  EXPECT_EQ(node.acks().back().frame, bench::CanFrame::extendedId(UPDATE_MSG_ACK, {0}));
}

TEST(NodeBoot, ValidVectorWordsStartTheApplication) {
  std::vector<bench::GpioPort::PinChange> led;  // outlives the board that fills it
  NodeBench node;
  const bench::AppImage hopper = node.hopperImage();
  hopper.install(node.board().chip());
  node.board().chip().gpio('F').onOutputChange([&](const bench::GpioPort::PinChange& c) {
    if (c.pins & 0x02) led.push_back(c);
  });
  node.powerOn();
  node.runFor(picosFromSeconds(2));
  EXPECT_GE(led.size(), 2u) << "hopper blinks";
  EXPECT_EQ(node.board().chip().scs().vtor(), 0x1000u);
  EXPECT_FALSE(node.ping().has_value()) << "no updater answers";
  EXPECT_FALSE(node.board().halted().has_value()) << node.board().halted().value_or("");
}

// Rewrites CAN0's bit timing to another split of the same bit time, as a
// debugger could: a CANBitRateSet after this would put its own split back.
std::uint32_t RetimeCan(NodeBench& node) {
  const std::uint32_t ctl = node.readRegister(kCanCtl);
  node.writeRegister(kCanCtl, ctl | kCanInit | kCanCce);
  const std::uint32_t bit = node.readRegister(kCanBit);
  const std::uint32_t tseg1 = (bit >> 8) & 0xF;
  const std::uint32_t tseg2 = (bit >> 12) & 0x7;
  const std::uint32_t moved =
      tseg1 > 1 && tseg2 < 7 ? (bit & ~0x7F00u) | ((tseg1 - 1) << 8) | ((tseg2 + 1) << 12)
                             : (bit & ~0x7F00u) | ((tseg1 + 1) << 8) | ((tseg2 - 1) << 12);
  node.writeRegister(kCanBit, moved);
  node.writeRegister(kCanCtl, ctl);
  return moved;
}

TEST(NodeBoot, SelectFrameHandsHopperToTheUpdaterThroughWord0x2C) {
  NodeBench node;
  // hopper's stack inside the range the relocation zero-fills.
  const std::uint32_t stackInside = bss_run + 0x100;
  node.hopperImage(stackInside).install(node.board().chip());
  node.powerOn();
  node.runFor(picosFromMillis(100));
  ASSERT_EQ(node.board().stackPointer(), stackInside);
  ASSERT_EQ(node.board().chip().can0().bitRate(), NodeBench::kBitRate);

  const std::uint32_t bit = RetimeCan(node);
  ASSERT_EQ(node.board().chip().can0().bitRate(), NodeBench::kBitRate);
  node.board().chip().sram().fill(0x3C);  // hopper's variables and stack
  node.select(2);

  ASSERT_TRUE(node.awaitUpdater());
  ExpectRelocated(node, 0x3C);
  EXPECT_EQ(node.readRegister(kCanBit), bit) << "ConfigureCAN did not run on this path";
  EXPECT_EQ(node.board().chip().scs().enabled(bench::Tm4c123::kCan0Irq), false);
}

TEST(NodeBoot, UpdaterResetRestartsTheBootLoaderFromReset) {
  NodeBench node;
  node.powerOn();
  ASSERT_TRUE(node.awaitUpdater());
  const std::size_t acks = node.acks().size();
  node.board().chip().sram().fill(0x77);
  node.reset();
  ASSERT_TRUE(node.awaitUpdater());
  EXPECT_GT(node.acks().size(), acks);
  ExpectRelocated(node, 0x77);
}

}  // namespace
}  // namespace node_test

// The system control model: clock decoding, PLL and oscillator start-up,
// gating, ready and software reset, and what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/sysctl.h"

namespace bench {
namespace {

// Offsets count from 0x400FE000, the base that shows in the fault messages further down: an access
// refused at 0x0D0 is reported as 0x400FE0D0.
constexpr std::uint32_t kRis = 0x050, kImc = 0x054, kMisc = 0x058, kRcc = 0x060, kRcc2 = 0x070;
constexpr std::uint32_t kPllStat = 0x168;
// The reset, clock-gate and ready registers share a slot per kind of peripheral, here 0x08, and a
// bit per unit. An identifier such as 0xF0000805 names both: 0x08 is the slot, so 0x608 gates it,
// and 0x05 is the bit, 0x20.
constexpr std::uint32_t kSrGpio = 0x508, kRcgcGpio = 0x608, kPrGpio = 0xA08;
constexpr std::uint32_t kRcgcUart = 0x618, kRcgcCan = 0x634;
constexpr std::uint32_t kPllLockBit = 1u << 6, kMoscUpBit = 1u << 8;

// Each test gets a fresh timeline and model. The tests move simulated time through advance()
// alone, so they can stop one picosecond short of an event and then step onto it.
class SysCtlModel : public ::testing::Test {
 protected:
  std::uint32_t rd(std::uint32_t offset) { return sysctl.read(offset, 4); }
  void wr(std::uint32_t offset, std::uint32_t value) { sysctl.write(offset, value, 4); }
  void advance(Picos span) { timeline.advanceTo(timeline.now() + span); }

  // sysctl is constructed from timeline, and members are built in declaration order, so timeline
  // has to stay first.
  Timeline timeline;
  SysCtl sysctl{timeline};
};

TEST_F(SysCtlModel, ComesOutOfResetOnTheInternalOscillatorWithNothingClocked) {
  EXPECT_EQ(rd(kRcc), 0x078E3AD1u);
  EXPECT_EQ(rd(kRcc2), 0x07C06810u);
  EXPECT_EQ(sysctl.systemClockHz(), 16000000u);
  EXPECT_EQ(rd(kRis), 0u);
  EXPECT_EQ(rd(kPllStat), 0u);
  for (std::uint32_t id : {0xF0000800u, 0xF0000805u, 0xF0001800u, 0xF0003400u}) {
    EXPECT_FALSE(sysctl.peripheralClocked(id)) << std::hex << id;
  }
}

// rcc and rcc2 hold whole register values. In 0x02401540 the divider field, bits 26 to 23, is 4
// and the enable bit 22 is set, so 200 MHz / (4 + 1) gives 40 MHz. With DIV400, 0xC1404000 joins a
// field of 2 with its extra low bit: 2 * 2 + 1 = 5, and 400 MHz / 6 is cut down to 66666666.
struct ClockCase {
  const char* what;
  std::uint32_t rcc;
  std::uint32_t rcc2;
  std::uint32_t hz;
};

// Each case is written RCC first, then RCC2, onto the reset state.
const ClockCase kClockCases[] = {
    {"16 MHz crystal, undivided", 0x078E3D40, 0x07C06810, 16000000},
    {"16 MHz crystal, divider 4 without USESYSDIV is ignored", 0x01803D40, 0x07C06810, 16000000},
    {"16 MHz crystal, divided by 4", 0x01C03D40, 0x07C06810, 4000000},
    {"internal oscillator / 4", 0x078E3AE1, 0x07C06810, 4000000},
    {"low-frequency oscillator", 0x078E3AF1, 0x07C06810, 30000},
    {"PLL through RCC, SYSDIV 4 (200 MHz / 5)", 0x02401540, 0x07C06810, 40000000},
    {"RCC2 overrides RCC: PIOSC / 4 undivided", 0x078E3D40, 0x87C06820, 4000000},
    {"RCC2 DIV400 SYSDIV2 2 (400 MHz / 5)", 0x07C01540, 0xC1004000, 80000000},
    {"RCC2 DIV400 with SYSDIV2LSB (400 MHz / 6)", 0x07C01540, 0xC1404000, 66666666},
    {"RCC2 without DIV400 (200 MHz / 4)", 0x07C01540, 0x81804000, 50000000},
    {"RCC2 bypass with USESYSDIV (16 MHz / 3)", 0x07C03D40, 0x81006810, 5333333},
};

TEST_F(SysCtlModel, DecodesRccAndRcc2IntoTheSystemClock) {
  for (const ClockCase& c : kClockCases) {
    SCOPED_TRACE(c.what);
    sysctl.reset();
    // A case that selects the crystal, directly or through the PLL, would be refused with the
    // oscillator still off, so it is brought up while the internal one clocks the chip.
    wr(kRcc, 0x078E3AD0);  // the main oscillator started first
    advance(SysCtl::kMoscStartTime);
    wr(kRcc, c.rcc);
    wr(kRcc2, c.rcc2);
    // Time is not advanced after the writes, so the PLL cases expect the configured rate at once,
    // without waiting for lock.
    EXPECT_EQ(sysctl.systemClockHz(), c.hz);
    EXPECT_EQ(rd(kRcc) & 0x0FDE3FF1u, c.rcc & 0x0FDE3FF1u);
  }
}

TEST_F(SysCtlModel, PllLocksAShortTimeAfterPowerUpAndLatchesItsInterruptStatus) {
  wr(kRcc, 0x078E1AD1);  // PWRDN cleared, still bypassed
  EXPECT_FALSE(sysctl.pllLocked());
  advance(SysCtl::kPllLockTime - 1);
  EXPECT_EQ(rd(kRis) & kPllLockBit, 0u);
  EXPECT_EQ(rd(kPllStat), 0u);
  advance(1);
  EXPECT_EQ(rd(kRis) & kPllLockBit, kPllLockBit);
  EXPECT_EQ(rd(kPllStat), 1u);

  wr(kMisc, kPllLockBit);  // write-one-to-clear; the PLL stays locked
  EXPECT_EQ(rd(kRis) & kPllLockBit, 0u);
  EXPECT_EQ(rd(kPllStat), 1u);

  // A new crystal value makes the PLL lock again.
  wr(kRcc, 0x078E1B51);
  EXPECT_EQ(rd(kPllStat), 0u);
  advance(SysCtl::kPllLockTime);
  // The latched bit was cleared above, so finding it set proves a second lock and not a leftover
  // of the first.
  EXPECT_EQ(rd(kRis) & kPllLockBit, kPllLockBit);

  wr(kRcc, 0x078E3AD1);  // powered down again
  EXPECT_FALSE(sysctl.pllLocked());
}

TEST_F(SysCtlModel, MainOscillatorReportsPowerUpAfterItsStartTime) {
  wr(kRcc, 0x078E3AD0);  // MOSCDIS cleared, still on the internal oscillator
  advance(SysCtl::kMoscStartTime - 1);
  EXPECT_EQ(rd(kRis) & kMoscUpBit, 0u);
  advance(1);
  EXPECT_EQ(rd(kRis) & kMoscUpBit, kMoscUpBit);
  wr(kMisc, kMoscUpBit);
  EXPECT_EQ(rd(kRis), 0u);
}

TEST_F(SysCtlModel, GatingClocksAtOnceAndReadyFollowsAFewCyclesLater) {
  wr(kRcgcGpio, 0xFF);  // only ports A-F exist
  EXPECT_EQ(rd(kRcgcGpio), 0x3Fu);
  EXPECT_TRUE(sysctl.peripheralClocked(0xF0000805));
  EXPECT_EQ(rd(kPrGpio), 0u);

  // 10^12 / 16,000,000 is exactly 62,500 ps, so whole cycles add up without rounding.
  const Picos cycle = kPicosPerSecond / 16000000;
  advance(cycle * (SysCtl::kReadyCycles - 1));
  EXPECT_FALSE(sysctl.peripheralReady(0xF0000805));
  advance(cycle);
  EXPECT_EQ(rd(kPrGpio), 0x3Fu);

  wr(kRcgcUart, 0x01);
  wr(kRcgcCan, 0x01);
  EXPECT_TRUE(sysctl.peripheralClocked(0xF0001800));
  EXPECT_TRUE(sysctl.peripheralClocked(0xF0003400));
  EXPECT_FALSE(sysctl.peripheralClocked(0xF0003401));

  // The write replaces the whole gate register. Port F keeps its bit and stays ready without a new
  // delay, while the other five lose their ready bits at once.
  wr(kRcgcGpio, 0x20);  // gate A-E again
  EXPECT_FALSE(sysctl.peripheralClocked(0xF0000804));
  EXPECT_EQ(rd(kPrGpio), 0x20u);
  EXPECT_FALSE(sysctl.peripheralClocked(0x12345678)) << "malformed identifier";
}

TEST_F(SysCtlModel, SoftwareResetResetsThePeripheralAndHoldsItNotReady) {
  std::vector<std::uint32_t> resets;
  sysctl.onPeripheralReset([&resets](std::uint32_t id) { resets.push_back(id); });
  wr(kRcgcGpio, 0x20);
  advance(picosFromMicros(1));
  // Setting the bit reports the reset and drops ready although the clock gate stays open; ready
  // comes back after the bit is cleared and the delay has passed.
  wr(kSrGpio, 0x20);
  EXPECT_EQ(resets, std::vector<std::uint32_t>{0xF0000805});
  EXPECT_EQ(rd(kPrGpio), 0u);
  wr(kSrGpio, 0);
  advance(picosFromMicros(1));
  EXPECT_EQ(rd(kPrGpio), 0x20u);
  EXPECT_EQ(resets.size(), 1u) << "releasing the reset resets nothing";
}

// Passes only if the access throws a ModelFault whose text contains `address`, which may be any
// phrase, such as "no crystal". An exception of another type is not caught here and fails the
// test.
void expectFault(const std::function<void()>& access, const std::string& address) {
  try {
    access();
    ADD_FAILURE() << "no fault for " << address;
  } catch (const ModelFault& f) {
    EXPECT_NE(std::string(f.what()).find(address), std::string::npos) << f.what();
  }
}

TEST_F(SysCtlModel, ReportsUnmodelledAndImpossibleAccessesWithTheirAddress) {
  expectFault([&] { rd(0x0D0); }, "0x400FE0D0");              // reserved
  expectFault([&] { wr(0x610, 1); }, "0x400FE610");           // reserved gating slot
  expectFault([&] { wr(kPrGpio, 1); }, "0x400FEA08");         // read-only
  expectFault([&] { wr(kImc, kPllLockBit); }, "0x400FE054");  // interrupt not modelled
  expectFault([&] { sysctl.read(kRcc, 1); }, "0x400FE060");   // byte access
  // PLL selected (BYPASS clear) while powered down: refused, nothing changes.
  expectFault([&] { wr(kRcc, 0x078E2AD1 & ~0x800u); }, "0x400FE060");
  EXPECT_EQ(rd(kRcc), 0x078E3AD1u);
  EXPECT_EQ(sysctl.systemClockHz(), 16000000u);
  // With the oscillator running, the XTAL field of 0 is what gets the next crystal write refused,
  // not a stopped oscillator.
  wr(kRcc, 0x078E3AD0);
  advance(SysCtl::kMoscStartTime);
  expectFault([&] { wr(kRcc, 0x078E3800); }, "reserved XTAL value");
}

// The chip runs from its crystal only once the oscillator runs, and never
// on a board without one; the crystal, not RCC.XTAL, sets the frequency.
TEST_F(SysCtlModel, TheMainOscillatorClocksTheChipOnlyOnceItRunsAndOnlyWithACrystal) {
  constexpr std::uint32_t kCrystalBypass = 0x078E3D40;  // MOSC, 16 MHz XTAL, bypass, MOSCDIS clear
  expectFault([&] { wr(kRcc, kCrystalBypass); }, "before it runs");
  wr(kRcc, 0x078E3AD0);
  advance(SysCtl::kMoscStartTime - 1);
  // A refused write must not restart the start-up: one more picosecond is enough below.
  expectFault([&] { wr(kRcc, kCrystalBypass); }, "before it runs");
  EXPECT_EQ(sysctl.systemClockHz(), 16000000u);
  advance(1);
  wr(kRcc, kCrystalBypass);
  EXPECT_EQ(sysctl.systemClockHz(), 16000000u);
  wr(kRcc, 0x078E3AD1);  // back to the internal oscillator, MOSC off
  expectFault([&] { wr(kRcc, 0x078E3D41); }, "before it runs");

  // 25 MHz differs from the internal 16 MHz, so the rate read below shows which source clocks the
  // chip.
  sysctl.setCrystal(25000000);
  sysctl.reset();
  EXPECT_EQ(sysctl.crystal(), 25000000u) << "the crystal stays over a reset";
  wr(kRcc, 0x078E3AD0);
  advance(SysCtl::kMoscStartTime);
  wr(kRcc, 0x078E3E80);  // 25 MHz XTAL value
  EXPECT_EQ(sysctl.systemClockHz(), 25000000u);

  sysctl.setCrystal(std::nullopt);
  sysctl.reset();
  wr(kRcc, 0x078E3AD0);
  advance(picosFromMillis(100));
  EXPECT_EQ(rd(kRis) & kMoscUpBit, 0u) << "no crystal: the oscillator never starts";
  expectFault([&] { wr(kRcc, kCrystalBypass); }, "no crystal");
  expectFault([&] { wr(kRcc, 0x02401540); }, "no crystal");  // the PLL from it
  EXPECT_EQ(sysctl.systemClockHz(), 16000000u) << "still the internal oscillator";
}

}  // namespace
}  // namespace bench

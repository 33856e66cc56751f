// Sleep and deep-sleep clock gating at the chip: which gating register each
// power mode follows (the per-class and the legacy ones), and that a
// counter whose module clock stops holds its value until the core wakes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chip/tm4c123.h"

namespace {

constexpr std::uint32_t kSysCtl = 0x400FE000;
constexpr std::uint32_t kRcc = kSysCtl + 0x060, kRcgcTimer = kSysCtl + 0x604, kRcgcWdt = kSysCtl + 0x600;
constexpr std::uint32_t kTimer0 = 0x40030000, kWdt1 = 0x40001000;
constexpr std::uint32_t kRccAcg = 1u << 27;

struct Case {
  const char* what;
  bool acg;
  bool deep;
  std::uint32_t gatingRegister;  // written with `gatingValue` before the sleep
  std::uint32_t gatingValue;
  bool timerRuns;                // TIMER0 counts while the core sleeps
  bool watchdogRuns;             // WDT1 counts while the core sleeps
};

TEST(SleepGating, EachPowerModeFollowsItsGatingRegisters) {
  const Case cases[] = {
      {"ACG clear: sleep keeps run-mode gating", false, false, kSysCtl + 0x704, 0, true, true},
      {"ACG clear: so does deep sleep", false, true, kSysCtl + 0x804, 0, true, true},
      {"sleep, SCGCTIMER clear", true, false, kSysCtl + 0x704, 0, false, false},
      {"sleep, SCGCTIMER bit 0", true, false, kSysCtl + 0x704, 1, true, false},
      {"sleep, DCGC does not count", true, false, kSysCtl + 0x804, 1, false, false},
      {"deep sleep, DCGCTIMER bit 0", true, true, kSysCtl + 0x804, 1, true, false},
      {"deep sleep, SCGC does not count", true, true, kSysCtl + 0x704, 1, false, false},
      {"sleep, legacy SCGC1 timer 0", true, false, kSysCtl + 0x114, 1u << 16, true, false},
      {"deep sleep, legacy DCGC1 timer 0", true, true, kSysCtl + 0x124, 1u << 16, true, false},
      {"sleep, legacy SCGC0 WDT1", true, false, kSysCtl + 0x110, 1u << 28, false, true},
      {"deep sleep, DCGCWD WDT1", true, true, kSysCtl + 0x800, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench::Tm4c123 chip;
    chip.write(kRcgcTimer, 1, 4);
    chip.write(kRcgcWdt, 2, 4);
    chip.timeline().advanceTo(bench::picosFromMicros(1));
    if (c.acg) chip.write(kRcc, chip.read(kRcc, 4) | kRccAcg, 4);
    chip.write(c.gatingRegister, c.gatingValue, 4);
    chip.write(kTimer0 + 0x004, 2, 4);  // periodic, counting down from 2^32 - 1
    chip.write(kTimer0 + 0x00C, 1, 4);
    chip.write(kWdt1 + 0x008, 1, 4);  // INTEN starts the counter
    const auto advance = [&chip](std::uint64_t micros) {
      chip.timeline().advanceTo(chip.timeline().now() + bench::picosFromMicros(micros));
    };
    advance(10);
    const std::uint32_t timerBefore = chip.read(kTimer0 + 0x050, 4);
    const std::uint32_t watchdogBefore = chip.read(kWdt1 + 0x004, 4);
    chip.enterSleep(c.deep);
    advance(100);  // 1600 cycles of the 16 MHz clocks
    chip.wake();
    EXPECT_EQ(timerBefore - chip.read(kTimer0 + 0x050, 4), c.timerRuns ? 1600u : 0u);
    EXPECT_EQ(watchdogBefore - chip.read(kWdt1 + 0x004, 4), c.watchdogRuns ? 1600u : 0u);
    advance(100);  // awake: run-mode gating again
    EXPECT_EQ(timerBefore - chip.read(kTimer0 + 0x050, 4), c.timerRuns ? 3200u : 1600u);
    EXPECT_EQ(chip.powerMode(), bench::PowerMode::Run);
  }
}

}  // namespace

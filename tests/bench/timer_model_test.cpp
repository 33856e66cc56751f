// The general-purpose timer model's refusals: what the bench does not
// model says so, what the chip forbids is a fault, and a gated timer is a
// bus error. Its counting and interrupts are shown by the timer probes;
// here, what a probe cannot reach: each wide timer's line, 64-bit counts
// beyond any run, and halves set up before the configuration splits them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "chip/peripheral.h"
#include "chip/scs.h"
#include "chip/tm4c123.h"

namespace {

constexpr std::uint32_t kTimer0 = 0x40030000, kRcgcTimer = 0x400FE604;

struct Case {
  const char* what;
  std::function<void(bench::Tm4c123&)> access;
  const char* text;  // the fault's message holds this
};

TEST(TimerModel, RefusesWhatItDoesNotModelAndWhatTheChipForbids) {
  const Case cases[] = {
      {"gated", [](bench::Tm4c123& c) { c.write(kRcgcTimer, 0, 4); c.read(kTimer0 + 0x048, 4); },
       "clock is gated at 0x40030048"},
      {"capture mode", [](bench::Tm4c123& c) { c.write(kTimer0 + 0x004, 0x3, 4); c.write(kTimer0 + 0x00C, 1, 4); },
       "the bench does not model this"},
      {"PWM mode", [](bench::Tm4c123& c) { c.write(kTimer0 + 0x004, 0xA, 4); c.write(kTimer0 + 0x00C, 1, 4); },
       "the bench does not model this"},
      {"RTC", [](bench::Tm4c123& c) { c.write(kTimer0, 1, 4); c.write(kTimer0 + 0x004, 2, 4); c.write(kTimer0 + 0x00C, 1, 4); },
       "real-time clock mode"},
      {"reserved mode", [](bench::Tm4c123& c) { c.write(kTimer0 + 0x00C, 1, 4); }, "reserved mode"},
      {"configuration while running",
       [](bench::Tm4c123& c) { c.write(kTimer0 + 0x004, 2, 4); c.write(kTimer0 + 0x00C, 1, 4); c.write(kTimer0, 4, 4); },
       "GPTMCFG changed while a timer runs"},
      {"capture interrupt", [](bench::Tm4c123& c) { c.write(kTimer0 + 0x018, 0x2, 4); }, "the bench does not model this"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    bench::Tm4c123 chip;
    chip.write(kRcgcTimer, 1, 4);
    chip.timeline().advanceTo(bench::picosFromMicros(1));
    try {
      k.access(chip);
      ADD_FAILURE() << "no fault";
    } catch (const bench::ModelFault& f) {
      EXPECT_NE(std::string(f.what()).find(k.text), std::string::npos) << f.what();
      EXPECT_NE(std::string(f.what()).find("TIMER0"), std::string::npos) << f.what();
    }
  }
}

}  // namespace

namespace {

constexpr std::uint32_t kRcgcWideTimer = 0x400FE65C;
constexpr std::uint32_t kGptmTamr = 0x004, kGptmTbmr = 0x008, kGptmCtl = 0x00C, kGptmImr = 0x018, kGptmRis = 0x01C;
constexpr std::uint32_t kGptmTailr = 0x028, kGptmTbilr = 0x02C, kGptmTar = 0x048, kGptmTbr = 0x04C;

struct WideTimerChip {
  WideTimerChip() {
    chip.write(kRcgcWideTimer, 0x3F, 4);
    chip.timeline().advanceTo(bench::picosFromMicros(1));
  }
  std::uint64_t counter(std::uint32_t base) {
    const std::uint32_t low = chip.read(base + kGptmTar, 4);
    return static_cast<std::uint64_t>(chip.read(base + kGptmTbr, 4)) << 32 | low;
  }
  bench::Tm4c123 chip;
};

// Every wide timer at its base, with its time-out on its own interrupt.
TEST(WideTimerModel, EachTimerTimesOutOnItsOwnInterrupt) {
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE("WTIMER" + std::to_string(i));
    WideTimerChip w;
    const std::uint32_t base = bench::Tm4c123::kWideTimerBase[i];
    w.chip.write(base + kGptmTamr, 1, 4);
    w.chip.write(base + kGptmTbilr, 0, 4);  // 0xFFFFFFFF out of reset
    w.chip.write(base + kGptmTailr, 100, 4);
    w.chip.write(base + kGptmImr, 1, 4);
    w.chip.write(base + kGptmCtl, 1, 4);
    w.chip.timeline().advanceTo(w.chip.timeline().now() + bench::picosFromMicros(10));
    EXPECT_EQ(w.chip.read(base + kGptmRis, 4), 1u);
    const unsigned irq = bench::Tm4c123::kWideTimerIrqA[i];
    EXPECT_TRUE(w.chip.scs().pending(irq)) << "interrupt " << irq;
    EXPECT_FALSE(w.chip.scs().pending(irq + 1)) << "interrupt " << irq + 1;
  }
}

// A 64-bit count far beyond any run: it counts, and schedules nothing the
// timeline cannot hold.
TEST(WideTimerModel, SixtyFourBitCountsBeyondTheTimeline) {
  WideTimerChip w;
  const std::uint32_t base = bench::Tm4c123::kWideTimerBase[0];
  w.chip.write(base + kGptmTamr, 2, 4);
  w.chip.write(base + kGptmTbilr, 0xFFFFFFFF, 4);
  w.chip.write(base + kGptmTailr, 0xFFFFFFFF, 4);
  w.chip.write(base + kGptmCtl, 1, 4);
  EXPECT_FALSE(w.chip.timeline().nextEventTime().has_value());
  w.chip.timeline().advanceTo(w.chip.timeline().now() + bench::picosFromMillis(1));
  EXPECT_EQ(w.counter(base), ~std::uint64_t{0} - 16000);
  // Up-counting from 0 to 2^32 + 100 crosses the word boundary.
  w.chip.write(base + kGptmCtl, 0, 4);
  w.chip.write(base + kGptmTamr, 0x12, 4);
  w.chip.write(base + kGptmTbilr, 1, 4);
  w.chip.write(base + kGptmTailr, 100, 4);
  w.chip.write(base + kGptmCtl, 1, 4);
  w.chip.timeline().advanceTo(w.chip.timeline().now() + bench::picosFromSeconds(268.5));
  EXPECT_EQ(w.counter(base), 4296000000ull - (std::uint64_t{1} << 32) - 101);
}

// Loads written before GPTMCFG splits the timer count at the split width.
TEST(WideTimerModel, HalvesSetUpBeforeTheSplitCountFromTheirOwnLoads) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "WTIMER0" : "TIMER0");
    WideTimerChip w;
    w.chip.write(0x400FE604, 1, 4);
    const std::uint32_t base = wide ? bench::Tm4c123::kWideTimerBase[0] : kTimer0;
    w.chip.write(base + kGptmTamr, 2, 4);
    w.chip.write(base + kGptmTbmr, 2, 4);
    w.chip.write(base + kGptmTailr, 0x30100, 4);  // 0x0100 as a 16-bit half
    w.chip.write(base + kGptmTbilr, 1000, 4);
    w.chip.write(base, 4, 4);
    w.chip.write(base + kGptmCtl, 0x101, 4);
    w.chip.timeline().advanceTo(w.chip.timeline().now() + bench::picosFromMicros(10));  // 160 cycles
    EXPECT_EQ(w.chip.read(base + kGptmTbr, 4), 840u);
    EXPECT_EQ(w.chip.read(base + kGptmTar, 4), wide ? 0x30100u - 160 : 0x100u - 160);
  }
}

}  // namespace

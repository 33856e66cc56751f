// The general-purpose timer model's refusals: what the bench does not
// model says so, what the chip forbids is a fault, and a gated timer is a
// bus error. Its counting and interrupts are shown by the timer probe.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "chip/peripheral.h"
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

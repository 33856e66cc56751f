// What of the core's floating-point context and memory protection the
// model cannot follow stops with the not-modelled error, naming the
// register; what it can follow is shown by the fpu and mpu probes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "chip/peripheral.h"
#include "chip/tm4c123.h"

namespace {

struct Case {
  const char* what;
  std::uint32_t address;
  std::uint32_t value;
  const char* text;  // the fault's message holds this
};

TEST(ScsModel, RefusesFpAndMpuSettingsItCannotFollow) {
  const Case cases[] = {
      {"FPDSCR defaults", 0xE000EF3C, 0x01000000, "FPDSCR defaults other than zero"},
      {"ASPEN clear", 0xE000EF34, 0x40000000, "FPCCR.ASPEN clear"},
      {"MPU enabled", 0xE000ED94, 0x5, "MPU enabled"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    bench::Tm4c123 chip;
    try {
      chip.write(k.address, k.value, 4);
      ADD_FAILURE() << "no fault";
    } catch (const bench::ModelFault& f) {
      const std::string text = f.what();
      EXPECT_NE(text.find(k.text), std::string::npos) << text;
      EXPECT_NE(text.find("the bench does not model this"), std::string::npos) << text;
      char address[16];
      std::snprintf(address, sizeof address, "0x%08X", k.address);
      EXPECT_NE(text.find(address), std::string::npos) << text;
    }
  }
  // Their reset values and the MPU off are fine.
  bench::Tm4c123 chip;
  chip.write(0xE000EF3C, 0, 4);
  chip.write(0xE000EF34, 0x80000000, 4);
  chip.write(0xE000ED94, 0x4, 4);
  EXPECT_EQ(chip.read(0xE000EF34, 4), 0x80000000u);
  EXPECT_EQ(chip.read(0xE000ED94, 4), 0x4u);
}

}  // namespace

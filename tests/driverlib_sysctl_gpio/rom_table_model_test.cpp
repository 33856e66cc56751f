// The ROM table model: its layout as firmware reads it, the operations its
// slots lead to, and the serial boot loader entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chip/rom_table.h"
#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"

namespace bench {
namespace {

// Turns driver functions of different signatures into one pointer type, so that a single case
// table can hold them all and compare them with what the code map returns.
template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

class RomTableModel : public ::testing::Test {
 protected:
  // The code address in a slot, read the way a ROM_ call form reads it.
  std::uint32_t slot(unsigned table, unsigned index) {
    // Two loads are needed. The main table starts at offset 0x10 and its entries are absolute
    // addresses of sub-tables, while read takes an offset, so the base is subtracted. For table 1,
    // slot 14, the pointer is read at 0x14 and the slot 56 bytes into the sub-table.
    const std::uint32_t sub = rom.read(0x10 + 4 * table, 4);
    return rom.read(sub - RomTable::kBase + 4 * index, 4);
  }

  // The map and the timeline are declared before the ROM because members are built in order and
  // the ROM's constructor takes both.
  CodeMap code;
  Timeline timeline;
  RomTable rom{code, &timeline};
};

TEST_F(RomTableModel, SlotsLeadToTheDriverOperations) {
  struct Case {
    unsigned table, slot;
    void* function;
    const char* name;
  };
  const Case cases[] = {
      {1, 0, fn(&UARTCharPut), "UARTCharPut"},
      {1, 3, fn(&UARTFIFOLevelSet), "UARTFIFOLevelSet"},
      {1, 5, fn(&UARTConfigSetExpClk), "UARTConfigSetExpClk"},
      {1, 13, fn(&UARTCharGetNonBlocking), "UARTCharGetNonBlocking"},
      {1, 14, fn(&UARTCharGet), "UARTCharGet"},
      {1, 17, fn(&UARTIntEnable), "UARTIntEnable"},
      {1, 20, fn(&UARTIntClear), "UARTIntClear"},
      {1, 24, fn(&UARTFIFOEnable), "UARTFIFOEnable"},
      {1, 31, fn(&UARTClockSourceSet), "UARTClockSourceSet"},
      {4, 12, fn(&GPIOPinTypeCAN), "GPIOPinTypeCAN"},
      {4, 21, fn(&GPIOPinTypeUART), "GPIOPinTypeUART"},
      {4, 26, fn(&GPIOPinConfigure), "GPIOPinConfigure"},
      {13, 6, fn(&SysCtlPeripheralEnable), "SysCtlPeripheralEnable"},
      {14, 0, fn(&IntEnable), "IntEnable"},
      {14, 3, fn(&IntDisable), "IntDisable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t address = slot(c.table, c.slot);
    // Bit 0 set marks Thumb code, the only kind this processor runs; a branch to an even address
    // would fault.
    EXPECT_EQ(address & 1u, 1u) << "Thumb code address";
    EXPECT_GE(address, RomTable::kBase);
    EXPECT_LT(address, RomTable::kBase + RomTable::kSize);
    EXPECT_EQ(code.function(address), c.function);
  }
}

TEST_F(RomTableModel, EmptySlotsHoldZeroAndCallingThemFaults) {
  EXPECT_EQ(slot(1, 1), 0u);
  EXPECT_EQ(slot(20, 0), 0u);
  EXPECT_THROW(code.function(slot(1, 1)), ModelFault);
}

TEST_F(RomTableModel, UpdateUartRecordsTheEntryAndHaltsTheProcessor) {
  const std::uint32_t address = slot(1, 21);
  EXPECT_NE(code.function(address), nullptr);
  EXPECT_FALSE(rom.serialUpdateEntered());
  // Time is moved off zero first, so the 3 ms checked below can only be the moment of entry.
  timeline.advanceTo(picosFromMillis(3));
  try {
    // The entry leaves by throwing ProcessorHalt, so the line after it runs only if the loader
    // wrongly returned.
    code.entry(address)();
    ADD_FAILURE() << "the loader entry returned";
  } catch (const ProcessorHalt& h) {
    EXPECT_EQ(h.reason, "ROM serial boot loader (UART) entered");
  }
  EXPECT_TRUE(rom.serialUpdateEntered());
  EXPECT_EQ(rom.serialUpdateTime(), picosFromMillis(3));
  rom.reset();
  EXPECT_TRUE(rom.serialUpdateEntered()) << "the record survives a chip reset";
}

TEST_F(RomTableModel, WritesAndNarrowReadsFaultWithTheirAddress) {
  const auto expectFault = [](const std::function<void()>& access, const std::string& address) {
    try {
      access();
      ADD_FAILURE() << "no fault at " << address;
    } catch (const ModelFault& f) {
      EXPECT_NE(std::string(f.what()).find(address), std::string::npos) << f.what();
    }
  };
  // Three refusals are covered: a store, a one-byte read, and a word read at 0x16, which is not a
  // multiple of four. Offsets go in, but the message must give the full address, base included.
  expectFault([&] { rom.write(0x14, 0, 4); }, "0x01000014");
  expectFault([&] { rom.read(0x14, 1); }, "0x01000014");
  expectFault([&] { rom.read(0x16, 4); }, "0x01000016");
}

}  // namespace
}  // namespace bench

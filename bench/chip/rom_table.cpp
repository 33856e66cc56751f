#include "rom_table.h"

#include <string>

#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "hw/hw_core.h"

namespace bench {

namespace {
template <typename F>
void* asFunction(F* f) {
  return reinterpret_cast<void*>(f);
}

// The ROM_UpdateUART slot: a plain function, as the slot's callers expect,
// that enters the loader's code address like the chip's ROM code does.
void UpdateUartSlot() {
  HwCallAddress(RomTable::slotCodeAddress(RomTable::kUartTable, RomTable::kUpdateUartSlot));
}
}  // namespace

RomTable::RomTable(CodeMap& code, const Timeline* timeline)
    : Peripheral("ROM", kBase), code_(code), timeline_(timeline), words_(kSize / 4, 0) {
  for (unsigned table = 0; table < kTables; ++table) {
    words_[(kApiTable - kBase) / 4 + table] = subTableAddress(table);
  }

  bindSlot(kUartTable, 0, "ROM_UARTCharPut", asFunction(&UARTCharPut));
  bindSlot(kUartTable, 3, "ROM_UARTFIFOLevelSet", asFunction(&UARTFIFOLevelSet));
  bindSlot(kUartTable, 5, "ROM_UARTConfigSetExpClk", asFunction(&UARTConfigSetExpClk));
  bindSlot(kUartTable, 13, "ROM_UARTCharGetNonBlocking", asFunction(&UARTCharGetNonBlocking));
  bindSlot(kUartTable, 14, "ROM_UARTCharGet", asFunction(&UARTCharGet));
  bindSlot(kUartTable, 17, "ROM_UARTIntEnable", asFunction(&UARTIntEnable));
  bindSlot(kUartTable, 20, "ROM_UARTIntClear", asFunction(&UARTIntClear));
  bindSlot(kUartTable, kUpdateUartSlot, "ROM_UpdateUART", asFunction(&UpdateUartSlot));
  code_.bindEntry(slotCodeAddress(kUartTable, kUpdateUartSlot), "ROM serial boot loader",
                  [this] { enterSerialLoader(); });
  bindSlot(kUartTable, 24, "ROM_UARTFIFOEnable", asFunction(&UARTFIFOEnable));
  bindSlot(kUartTable, 31, "ROM_UARTClockSourceSet", asFunction(&UARTClockSourceSet));

  bindSlot(kGpioTable, 12, "ROM_GPIOPinTypeCAN", asFunction(&GPIOPinTypeCAN));
  bindSlot(kGpioTable, 21, "ROM_GPIOPinTypeUART", asFunction(&GPIOPinTypeUART));
  bindSlot(kGpioTable, 26, "ROM_GPIOPinConfigure", asFunction(&GPIOPinConfigure));

  bindSlot(kSysCtlTable, 6, "ROM_SysCtlPeripheralEnable", asFunction(&SysCtlPeripheralEnable));

  bindSlot(kInterruptTable, 0, "ROM_IntEnable", asFunction(&IntEnable));
  bindSlot(kInterruptTable, 3, "ROM_IntDisable", asFunction(&IntDisable));
}

void RomTable::bindSlot(unsigned table, unsigned slot, const char* name, void* function) {
  const std::uint32_t address = slotCodeAddress(table, slot);
  words_[(subTableAddress(table) - kBase) / 4 + slot] = address;
  code_.bindFunction(address, name, function);
}

void RomTable::enterSerialLoader() {
  serialUpdateEntered_ = true;
  if (timeline_ != nullptr) {
    serialUpdateTime_ = timeline_->now();
  }
  throw ProcessorHalt{kSerialLoaderReason};
}

std::uint32_t RomTable::read(std::uint32_t offset, unsigned size) {
  if (size != 4 || (offset & 3u) != 0 || offset >= kSize) {
    throwModelFault(name() + ": only aligned word reads are modelled", base() + offset);
  }
  return words_[offset / 4];
}

void RomTable::write(std::uint32_t offset, std::uint32_t, unsigned) {
  throwModelFault(name() + ": write to read-only memory", base() + offset);
}

}  // namespace bench

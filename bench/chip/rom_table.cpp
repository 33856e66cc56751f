/*
 * Builds the ROM's words once, in the constructor: the API table points to the sub-tables, and
 * each listed slot holds a code address that is also bound to a function in the CodeMap. A program
 * finds an operation through ordinary reads and then calls the address it got. The loader slot's
 * address is bound to enterSerialLoader, which records the entry and stops the program by
 * throwing.
 */
#include "rom_table.h"

#include <string>

#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/rom_slots.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "hw/hw_core.h"

namespace bench {

static_assert(RomTable::kUartTable == ROM_TABLE_UART && RomTable::kGpioTable == ROM_TABLE_GPIO &&
                  RomTable::kSysCtlTable == ROM_TABLE_SYSCTL &&
                  RomTable::kInterruptTable == ROM_TABLE_INTERRUPT &&
                  RomTable::kUpdateUartSlot == ROM_SLOT_UPDATE_UART &&
                  RomTable::kTables == ROM_TABLES && RomTable::kSlotsPerTable == ROM_SLOTS_PER_TABLE,
              "the model's slot numbers are those of the ROM slot list");

namespace {
template <typename F>
void* asFunction(F* f) {
  return reinterpret_cast<void*>(f);
}

// The serial boot loader slot: a plain function, as the slot's callers
// expect, that enters the loader's code address like the chip's ROM code does.
void RomSerialLoader() {
  HwCallAddress(RomTable::slotCodeAddress(RomTable::kUartTable, RomTable::kUpdateUartSlot));
}
}  // namespace

RomTable::RomTable(CodeMap& code, const Timeline* timeline)
    : Peripheral("ROM", kBase), code_(code), timeline_(timeline), words_(kSize / 4, 0) {
  for (unsigned table = 0; table < kTables; ++table) {
    // The API table starts at word 4, so table 13 fills words_[17] with 0x01001100.
    words_[(kApiTable - kBase) / 4 + table] = subTableAddress(table);
  }

#define ROM_BIND_SLOT(table, slot, name, function) \
  bindSlot(table, slot, "ROM_" #name, asFunction(&function));
  ROM_SLOT_LIST(ROM_BIND_SLOT)
#undef ROM_BIND_SLOT
  code_.bindEntry(slotCodeAddress(kUartTable, kUpdateUartSlot), "ROM serial boot loader",
                  [this] { enterSerialLoader(); });
}

void RomTable::bindSlot(unsigned table, unsigned slot, const char* name, void* function) {
  // The word a program reads and the address bound in the CodeMap must be the same value, Thumb
  // bit included: table 1, slot 21 gives 0x01004155 for both.
  const std::uint32_t address = slotCodeAddress(table, slot);
  words_[(subTableAddress(table) - kBase) / 4 + slot] = address;
  code_.bindFunction(address, name, function);
}

void RomTable::enterSerialLoader() {
  serialUpdateEntered_ = true;
  if (timeline_ != nullptr) {
    serialUpdateTime_ = timeline_->now();
  }
  // The throw ends the program's run, so the flag and time have to be stored before it.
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

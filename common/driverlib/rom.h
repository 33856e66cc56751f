// Calls into the chip's ROM copy of the driver operations.
//
// Word n at 0x01000010 holds the address of sub-table n; word k of a
// sub-table holds the code address of one operation. Each ROM_ form reads
// both words at the call and calls what it finds, so the same source
// reaches the real ROM on the chip and the model's ROM table on the host.
#ifndef DRIVERLIB_ROM_H
#define DRIVERLIB_ROM_H

#include <stdint.h>

#include "hw/hw_core.h"
#include "hw/hw_reg.h"

#include "driverlib/rom_slots.h"

#define ROM_APITABLE 0x01000010

// The code address in slot `slot` of sub-table `table`.
#define ROM_SLOT(table, slot) \
  static_cast<uint32_t>(HWREG(static_cast<uint32_t>(HWREG(ROM_APITABLE + 4 * (table))) + 4 * (slot)))

// Each listed slot as ROM_TABLE_OF_<name> and ROM_SLOT_OF_<name>.
#define ROM_SLOT_NUMBERS(table, slot, name, function) \
  ROM_TABLE_OF_##name = (table), ROM_SLOT_OF_##name = (slot),
enum { ROM_SLOT_LIST(ROM_SLOT_NUMBERS) };
#undef ROM_SLOT_NUMBERS

#define ROM_SLOT_IN_RANGE(table, slot, name, function) \
  static_assert((table) < ROM_TABLES && (slot) < ROM_SLOTS_PER_TABLE, "ROM slot outside the table: " #name);
ROM_SLOT_LIST(ROM_SLOT_IN_RANGE)
#undef ROM_SLOT_IN_RANGE

// The operation in the slot of ROM_<name>, as a function of the given type.
#define ROM_CALL(name, type) \
  ((type)HwFunctionAt(ROM_SLOT(ROM_TABLE_OF_##name, ROM_SLOT_OF_##name)))

typedef void (*tRomVoid)(void);
typedef void (*tRomBase)(uint32_t);
typedef void (*tRomBaseValue)(uint32_t, uint32_t);
typedef void (*tRomBaseTwoValues)(uint32_t, uint32_t, uint32_t);
typedef void (*tRomBaseThreeValues)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*tRomBaseChar)(uint32_t, unsigned char);
typedef void (*tRomBasePins)(uint32_t, uint8_t);
typedef int32_t (*tRomGetChar)(uint32_t);

// UART (sub-table 1).
#define ROM_UARTCharPut ROM_CALL(UARTCharPut, tRomBaseChar)
#define ROM_UARTFIFOLevelSet ROM_CALL(UARTFIFOLevelSet, tRomBaseTwoValues)
#define ROM_UARTConfigSetExpClk ROM_CALL(UARTConfigSetExpClk, tRomBaseThreeValues)
#define ROM_UARTCharGetNonBlocking ROM_CALL(UARTCharGetNonBlocking, tRomGetChar)
#define ROM_UARTCharGet ROM_CALL(UARTCharGet, tRomGetChar)
#define ROM_UARTIntEnable ROM_CALL(UARTIntEnable, tRomBaseValue)
#define ROM_UARTIntClear ROM_CALL(UARTIntClear, tRomBaseValue)
// Enters the ROM's serial boot loader on UART0; does not return.
#define ROM_UpdateUART ROM_CALL(UpdateUART, tRomVoid)
#define ROM_UARTFIFOEnable ROM_CALL(UARTFIFOEnable, tRomBase)
#define ROM_UARTClockSourceSet ROM_CALL(UARTClockSourceSet, tRomBaseValue)

// GPIO (sub-table 4).
#define ROM_GPIOPinTypeCAN ROM_CALL(GPIOPinTypeCAN, tRomBasePins)
#define ROM_GPIOPinTypeUART ROM_CALL(GPIOPinTypeUART, tRomBasePins)
#define ROM_GPIOPinConfigure ROM_CALL(GPIOPinConfigure, tRomBase)

// System control (sub-table 13).
#define ROM_SysCtlPeripheralEnable ROM_CALL(SysCtlPeripheralEnable, tRomBase)
// Three cycles a pass whatever the clock: the ROM has no wait states.
#define ROM_SysCtlDelay ROM_CALL(SysCtlDelay, tRomBase)

// Interrupt controller (sub-table 14).
#define ROM_IntEnable ROM_CALL(IntEnable, tRomBase)
#define ROM_IntDisable ROM_CALL(IntDisable, tRomBase)

#endif  // DRIVERLIB_ROM_H

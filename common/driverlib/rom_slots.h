// The ROM table slots this system uses, in one list: the ROM_ call forms
// (rom.h), the chip model's ROM table and the arm-built ROM image all bind
// their slots from it, so the three cannot drift apart.
//
// ROM_SLOT_LIST(X) expands X(table, slot, name, function) once per slot:
// ROM_<name> calls slot `slot` of sub-table `table`, whose code is the driver
// operation `function`. The one slot without a driver operation is the
// serial boot loader entry; its `function`, RomSerialLoader, is defined by
// whoever builds the ROM (it never returns).
//
// Only preprocessor definitions here, so any source that builds a ROM can
// include it. Entries are sorted by table, then slot: the ROM image lays out
// its veneers in this order.
#ifndef DRIVERLIB_ROM_SLOTS_H
#define DRIVERLIB_ROM_SLOTS_H

// The table at 0x01000010 leads to ROM_TABLES sub-tables of
// ROM_SLOTS_PER_TABLE slots each.
#define ROM_TABLES 40
#define ROM_SLOTS_PER_TABLE 64

// Sub-tables.
#define ROM_TABLE_UART 1
#define ROM_TABLE_GPIO 4
#define ROM_TABLE_SYSCTL 13
#define ROM_TABLE_INTERRUPT 14

// The slot of the ROM's serial boot loader on UART0, in the UART sub-table.
#define ROM_SLOT_UPDATE_UART 21

#define ROM_SLOT_LIST(X)                                                  \
  X(ROM_TABLE_UART, 0, UARTCharPut, UARTCharPut)                          \
  X(ROM_TABLE_UART, 3, UARTFIFOLevelSet, UARTFIFOLevelSet)                \
  X(ROM_TABLE_UART, 5, UARTConfigSetExpClk, UARTConfigSetExpClk)          \
  X(ROM_TABLE_UART, 13, UARTCharGetNonBlocking, UARTCharGetNonBlocking)   \
  X(ROM_TABLE_UART, 14, UARTCharGet, UARTCharGet)                         \
  X(ROM_TABLE_UART, 17, UARTIntEnable, UARTIntEnable)                     \
  X(ROM_TABLE_UART, 20, UARTIntClear, UARTIntClear)                       \
  X(ROM_TABLE_UART, ROM_SLOT_UPDATE_UART, UpdateUART, RomSerialLoader)    \
  X(ROM_TABLE_UART, 24, UARTFIFOEnable, UARTFIFOEnable)                   \
  X(ROM_TABLE_UART, 31, UARTClockSourceSet, UARTClockSourceSet)           \
  X(ROM_TABLE_GPIO, 12, GPIOPinTypeCAN, GPIOPinTypeCAN)                   \
  X(ROM_TABLE_GPIO, 21, GPIOPinTypeUART, GPIOPinTypeUART)                 \
  X(ROM_TABLE_GPIO, 26, GPIOPinConfigure, GPIOPinConfigure)               \
  X(ROM_TABLE_SYSCTL, 6, SysCtlPeripheralEnable, SysCtlPeripheralEnable)  \
  X(ROM_TABLE_SYSCTL, 13, SysCtlDelay, SysCtlDelay)                        \
  X(ROM_TABLE_INTERRUPT, 0, IntEnable, IntEnable)                         \
  X(ROM_TABLE_INTERRUPT, 3, IntDisable, IntDisable)

#endif  // DRIVERLIB_ROM_SLOTS_H

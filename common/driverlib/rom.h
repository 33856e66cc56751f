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

#define ROM_APITABLE 0x01000010

// Sub-tables.
#define ROM_TABLE_UART 1
#define ROM_TABLE_GPIO 4
#define ROM_TABLE_SYSCTL 13
#define ROM_TABLE_INTERRUPT 14

// The code address in slot `slot` of sub-table `table`.
#define ROM_SLOT(table, slot) \
  static_cast<uint32_t>(HWREG(static_cast<uint32_t>(HWREG(ROM_APITABLE + 4 * (table))) + 4 * (slot)))

typedef void (*tRomVoid)(void);
typedef void (*tRomBase)(uint32_t);
typedef void (*tRomBaseValue)(uint32_t, uint32_t);
typedef void (*tRomBaseTwoValues)(uint32_t, uint32_t, uint32_t);
typedef void (*tRomBaseThreeValues)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*tRomBaseChar)(uint32_t, unsigned char);
typedef void (*tRomBasePins)(uint32_t, uint8_t);
typedef int32_t (*tRomGetChar)(uint32_t);

// UART (sub-table 1).
#define ROM_UARTCharPut ((tRomBaseChar)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 0)))
#define ROM_UARTFIFOLevelSet ((tRomBaseTwoValues)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 3)))
#define ROM_UARTConfigSetExpClk ((tRomBaseThreeValues)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 5)))
#define ROM_UARTCharGetNonBlocking ((tRomGetChar)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 13)))
#define ROM_UARTCharGet ((tRomGetChar)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 14)))
#define ROM_UARTIntEnable ((tRomBaseValue)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 17)))
#define ROM_UARTIntClear ((tRomBaseValue)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 20)))
// Enters the ROM's serial boot loader on UART0; does not return.
#define ROM_UpdateUART ((tRomVoid)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 21)))
#define ROM_UARTFIFOEnable ((tRomBase)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 24)))
#define ROM_UARTClockSourceSet ((tRomBaseValue)HwFunctionAt(ROM_SLOT(ROM_TABLE_UART, 31)))

// GPIO (sub-table 4).
#define ROM_GPIOPinTypeCAN ((tRomBasePins)HwFunctionAt(ROM_SLOT(ROM_TABLE_GPIO, 12)))
#define ROM_GPIOPinTypeUART ((tRomBasePins)HwFunctionAt(ROM_SLOT(ROM_TABLE_GPIO, 21)))
#define ROM_GPIOPinConfigure ((tRomBase)HwFunctionAt(ROM_SLOT(ROM_TABLE_GPIO, 26)))

// System control (sub-table 13).
#define ROM_SysCtlPeripheralEnable ((tRomBase)HwFunctionAt(ROM_SLOT(ROM_TABLE_SYSCTL, 6)))

// Interrupt controller (sub-table 14).
#define ROM_IntEnable ((tRomBase)HwFunctionAt(ROM_SLOT(ROM_TABLE_INTERRUPT, 0)))
#define ROM_IntDisable ((tRomBase)HwFunctionAt(ROM_SLOT(ROM_TABLE_INTERRUPT, 3)))

#endif  // DRIVERLIB_ROM_H

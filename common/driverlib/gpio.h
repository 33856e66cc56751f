// GPIO ports: direction, pad set-up, alternate functions and pin data.
#ifndef DRIVERLIB_GPIO_H
#define DRIVERLIB_GPIO_H

#include <stdint.h>

#define GPIO_PIN_0 0x00000001
#define GPIO_PIN_1 0x00000002
#define GPIO_PIN_2 0x00000004
#define GPIO_PIN_3 0x00000008
#define GPIO_PIN_4 0x00000010
#define GPIO_PIN_5 0x00000020
#define GPIO_PIN_6 0x00000040
#define GPIO_PIN_7 0x00000080

// GPIODirModeSet modes.
#define GPIO_DIR_MODE_IN 0x00000000   // software-controlled input
#define GPIO_DIR_MODE_OUT 0x00000001  // software-controlled output
#define GPIO_DIR_MODE_HW 0x00000002   // pin under its alternate function

// GPIOPadConfigSet drive strengths: one bit per drive register, plus slew
// rate control for the 8 mA drive.
#define GPIO_STRENGTH_2MA 0x00000001
#define GPIO_STRENGTH_4MA 0x00000002
#define GPIO_STRENGTH_8MA 0x00000004
#define GPIO_STRENGTH_8MA_SC 0x0000000C

// GPIOPadConfigSet pad types: digital enable, open drain, pull-up, pull-down.
#define GPIO_PIN_TYPE_ANALOG 0x00000000
#define GPIO_PIN_TYPE_STD 0x00000008
#define GPIO_PIN_TYPE_STD_WPU 0x0000000A
#define GPIO_PIN_TYPE_STD_WPD 0x0000000C
#define GPIO_PIN_TYPE_OD 0x00000009
#define GPIO_PIN_TYPE_OD_WPU 0x0000000B
#define GPIO_PIN_TYPE_OD_WPD 0x0000000D

// Routes one pin to a peripheral function (a GPIO_Pxn_<function> word of
// driverlib/pin_map.h).
void GPIOPinConfigure(uint32_t ui32PinConfig);

void GPIODirModeSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32PinIO);
void GPIOPadConfigSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength,
                      uint32_t ui32PinType);

void GPIOPinTypeCAN(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeGPIOInput(uint32_t ui32Port, uint8_t ui8Pins);

// Writes ui8Val to the selected pins only; reads the selected pins (the
// others read 0).
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val);
int32_t GPIOPinRead(uint32_t ui32Port, uint8_t ui8Pins);

#endif  // DRIVERLIB_GPIO_H

// GPIO operations on a port's registers; ui32Port is the port's base address.
#include "driverlib/gpio.h"

#include "hw/hw_reg.h"
#include "inc/hw_gpio.h"
#include "inc/hw_memmap.h"

// Port bases by the port index of a pin-function word.
static const uint32_t g_pui32PortBase[] = {
    GPIO_PORTA_BASE, GPIO_PORTB_BASE, GPIO_PORTC_BASE,
    GPIO_PORTD_BASE, GPIO_PORTE_BASE, GPIO_PORTF_BASE,
};

// Sets or clears the selected pins in one register of a port.
static void SetPins(uint32_t ui32Address, uint8_t ui8Pins, bool bSet) {
  if (bSet) {
    HWREG(ui32Address) |= ui8Pins;
  } else {
    HWREG(ui32Address) &= ~static_cast<uint32_t>(ui8Pins);
  }
}

void GPIOPinConfigure(uint32_t ui32PinConfig) {
  const uint32_t ui32PortIndex = (ui32PinConfig >> 16) & 0xFF;
  const uint32_t ui32Shift = (ui32PinConfig >> 8) & 0xFF;
  if (ui32PortIndex >= sizeof(g_pui32PortBase) / sizeof(g_pui32PortBase[0]) || ui32Shift > 28 ||
      (ui32Shift & 3) != 0) {
    return;
  }
  const uint32_t ui32Address = g_pui32PortBase[ui32PortIndex] + GPIO_O_PCTL;
  HWREG(ui32Address) = (HWREG(ui32Address) & ~(0xFu << ui32Shift)) |
                       ((ui32PinConfig & 0xFu) << ui32Shift);
}

void GPIODirModeSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32PinIO) {
  SetPins(ui32Port + GPIO_O_DIR, ui8Pins, (ui32PinIO & GPIO_DIR_MODE_OUT) != 0);
  SetPins(ui32Port + GPIO_O_AFSEL, ui8Pins, (ui32PinIO & GPIO_DIR_MODE_HW) != 0);
}

void GPIOPadConfigSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength,
                      uint32_t ui32PinType) {
  // Each pin has one drive strength: the chip clears the other two drive
  // registers' bits when one is set.
  SetPins(ui32Port + GPIO_O_DR2R, ui8Pins, (ui32Strength & GPIO_STRENGTH_2MA) != 0);
  SetPins(ui32Port + GPIO_O_DR4R, ui8Pins, (ui32Strength & GPIO_STRENGTH_4MA) != 0);
  SetPins(ui32Port + GPIO_O_DR8R, ui8Pins, (ui32Strength & GPIO_STRENGTH_8MA) != 0);
  SetPins(ui32Port + GPIO_O_SLR, ui8Pins, (ui32Strength & 0x8) != 0);

  SetPins(ui32Port + GPIO_O_ODR, ui8Pins, (ui32PinType & 0x1) != 0);
  SetPins(ui32Port + GPIO_O_PUR, ui8Pins, (ui32PinType & 0x2) != 0);
  SetPins(ui32Port + GPIO_O_PDR, ui8Pins, (ui32PinType & 0x4) != 0);
  SetPins(ui32Port + GPIO_O_DEN, ui8Pins, (ui32PinType & 0x8) != 0);
  SetPins(ui32Port + GPIO_O_AMSEL, ui8Pins, ui32PinType == GPIO_PIN_TYPE_ANALOG);
}

void GPIOPinTypeCAN(uint32_t ui32Port, uint8_t ui8Pins) {
  GPIODirModeSet(ui32Port, ui8Pins, GPIO_DIR_MODE_HW);
  GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}

void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins) {
  GPIODirModeSet(ui32Port, ui8Pins, GPIO_DIR_MODE_HW);
  GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}

void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins) {
  GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
  GPIODirModeSet(ui32Port, ui8Pins, GPIO_DIR_MODE_OUT);
}

void GPIOPinTypeGPIOInput(uint32_t ui32Port, uint8_t ui8Pins) {
  GPIODirModeSet(ui32Port, ui8Pins, GPIO_DIR_MODE_IN);
  GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}

// Address bits 9:2 of the data register select the pins an access touches.
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val) {
  HWREG(ui32Port + GPIO_O_DATA + (static_cast<uint32_t>(ui8Pins) << 2)) = ui8Val;
}

int32_t GPIOPinRead(uint32_t ui32Port, uint8_t ui8Pins) {
  return static_cast<int32_t>(HWREG(ui32Port + GPIO_O_DATA + (static_cast<uint32_t>(ui8Pins) << 2)));
}

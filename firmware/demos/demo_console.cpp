// Console, timing and start-up shared by pulsar, hearken and selfecho.
#include "demo_console.h"

#include "driverlib/can.h"
#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/pin_map.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "hw/hw_reg.h"
#include "inc/hw_can.h"
#include "inc/hw_memmap.h"
#include "utils/uartstdio.h"

// Each peripheral's clock is enabled before its registers are touched, since access to an
// unclocked block faults. The PIOSC is selected before UARTStdioConfig, which derives the baud
// divisor from DEMO_PIOSC_HZ.
void InitConsole(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  GPIOPinConfigure(GPIO_PA0_U0RX);
  GPIOPinConfigure(GPIO_PA1_U0TX);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
  GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
  UARTStdioConfig(0, DEMO_CONSOLE_BAUD, DEMO_PIOSC_HZ);
}

// SysCtlDelay takes three cycles a loop, so the wait is right only after StartDemo has set the 16
// MHz clock.
void SimpleDelay(void) { SysCtlDelay(DEMO_DELAY_COUNT); }

// Callers set up their message objects after this returns, as CANInit clears them all.
void StartDemo(uint32_t ui32CANIntFlags, const char *pcBanner, bool bLoopback) {
  uint32_t ui32SysClock;

  SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
  ui32SysClock = SysCtlClockGet();

  InitConsole();
  if (pcBanner) {
    // Printed through "%s" so that a percent sign in the banner is not taken as a conversion.
    UARTprintf("%s", pcBanner);
  }

  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  GPIOPinConfigure(GPIO_PE4_CAN0RX);
  GPIOPinConfigure(GPIO_PE5_CAN0TX);
  GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);

  SysCtlPeripheralEnable(SYSCTL_PERIPH_CAN0);
  CANInit(CAN0_BASE);
  // The bit timing is derived from the clock just read back, so the clock must be set first.
  CANBitRateSet(CAN0_BASE, ui32SysClock, DEMO_CAN_BITRATE);
  CANIntEnable(CAN0_BASE, ui32CANIntFlags);
  IntEnable(INT_CAN0);

  if (bLoopback) {
    // The test register only takes writes while CTL.TEST is set; both are
    // read-modify-write so the other bits keep their values.
    HWREG(CAN0_BASE + CAN_O_CTL) = HWREG(CAN0_BASE + CAN_O_CTL) | CAN_CTL_TEST;
    // In loopback the controller receives its own frames and needs no other node to acknowledge
    // them.
    HWREG(CAN0_BASE + CAN_O_TST) = HWREG(CAN0_BASE + CAN_O_TST) | CAN_TST_LBACK;
  }

  CANEnable(CAN0_BASE);
}

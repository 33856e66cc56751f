// A test program at 0x1000 for the instruction-level board: it hands the
// node to its boot loader from thread mode on the process stack, as a task
// of a real-time kernel would, with that stack inside the SRAM the boot
// loader copies itself into.
#include <stdint.h>

#include "driverlib/can.h"
#include "driverlib/gpio.h"
#include "driverlib/pin_map.h"
#include "driverlib/sysctl.h"
#include "inc/hw_memmap.h"

#define TASK_STACK_TOP 0x20000800u
#define GATE_UPDATE_ENTRY 0x0000002Cu  // word 11 of the boot loader's table
#define CONTROL_SPSEL 0x2u

int main(void) {
  // The updater takes CAN as the application leaves it: 125 kbit/s on PE4/5,
  // from the 16 MHz crystal.
  SysCtlClockSet(SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
  GPIOPinConfigure(GPIO_PE4_CAN0RX);
  GPIOPinConfigure(GPIO_PE5_CAN0TX);
  GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_CAN0);
  CANInit(CAN0_BASE);
  CANBitRateSet(CAN0_BASE, SysCtlClockGet(), 125000);
  CANEnable(CAN0_BASE);

  __asm volatile(
      "  msr psp, %0\n"
      "  mrs r0, control\n"
      "  orr r0, r0, %1\n"
      "  msr control, r0\n"
      "  isb\n"  // the following instructions run on the process stack
      "  ldr r0, [%2]\n"
      "  blx r0\n"
      :
      : "r"(TASK_STACK_TOP), "I"(CONTROL_SPSEL), "r"(GATE_UPDATE_ENTRY)
      : "r0", "lr", "memory");
  for (;;) {
  }
}

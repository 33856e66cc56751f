// Both controllers of one board at 125 kbit/s from the 16 MHz oscillator
// the chip starts on: CAN0 on PE4/PE5, CAN1 on PA0/PA1. Each takes every
// data frame into object 2 and, a millisecond after both started, sends one
// frame from object 1 (CAN0 0x101 with byte 0xC0, CAN1 0x102 with byte
// 0xC1); then the program waits. With PF4 (a button to ground) held at the
// start it sends a millisecond later: two boards running this image would
// otherwise send the same frame in the same bit, and neither would be
// there to acknowledge it. The
// instruction-level board's tests put the two controllers on one bus or on
// two and look at what each received and what each bus carried.
#include <stdbool.h>
#include <stdint.h>

#include "driverlib/can.h"
#include "driverlib/gpio.h"
#include "driverlib/pin_map.h"
#include "driverlib/sysctl.h"
#include "inc/hw_memmap.h"

#define PAIR_BITRATE 125000

static void EnablePeripheral(uint32_t ui32Peripheral) {
  SysCtlPeripheralEnable(ui32Peripheral);
  while (!SysCtlPeripheralReady(ui32Peripheral)) {
  }
}

static void StartController(uint32_t ui32Base) {
  static uint8_t pui8Receive[8];
  tCANMsgObject sMessage;

  CANInit(ui32Base);
  CANBitRateSet(ui32Base, SysCtlClockGet(), PAIR_BITRATE);

  // A mask of 0 takes every data frame; the direction keeps remote frames out.
  sMessage.ui32MsgID = 0;
  sMessage.ui32MsgIDMask = 0;
  sMessage.ui32Flags = MSG_OBJ_USE_ID_FILTER | MSG_OBJ_USE_DIR_FILTER;
  sMessage.ui32MsgLen = 8;
  sMessage.pui8MsgData = pui8Receive;
  CANMessageSet(ui32Base, 2, &sMessage, MSG_OBJ_TYPE_RX);
  CANEnable(ui32Base);
}

static void SendFrame(uint32_t ui32Base, uint32_t ui32Id, uint8_t ui8Byte) {
  uint8_t pui8Send[1] = {ui8Byte};
  tCANMsgObject sMessage;

  sMessage.ui32MsgID = ui32Id;
  sMessage.ui32MsgIDMask = 0;
  sMessage.ui32Flags = MSG_OBJ_NO_FLAGS;
  sMessage.ui32MsgLen = 1;
  sMessage.pui8MsgData = pui8Send;
  CANMessageSet(ui32Base, 1, &sMessage, MSG_OBJ_TYPE_TX);
}

int main(void) {
  EnablePeripheral(SYSCTL_PERIPH_GPIOE);
  GPIOPinConfigure(GPIO_PE4_CAN0RX);
  GPIOPinConfigure(GPIO_PE5_CAN0TX);
  GPIOPinTypeCAN(GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5);
  EnablePeripheral(SYSCTL_PERIPH_GPIOA);
  GPIOPinConfigure(GPIO_PA0_CAN1RX);
  GPIOPinConfigure(GPIO_PA1_CAN1TX);
  GPIOPinTypeCAN(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);

  EnablePeripheral(SYSCTL_PERIPH_GPIOF);
  GPIOPinTypeGPIOInput(GPIO_PORTF_BASE, GPIO_PIN_4);
  GPIOPadConfigSet(GPIO_PORTF_BASE, GPIO_PIN_4, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);
  const bool bLater = GPIOPinRead(GPIO_PORTF_BASE, GPIO_PIN_4) == 0;

  EnablePeripheral(SYSCTL_PERIPH_CAN0);
  EnablePeripheral(SYSCTL_PERIPH_CAN1);
  StartController(CAN0_BASE);
  StartController(CAN1_BASE);
  // A millisecond for every node on the bus to join it before the first
  // frame, or a frame would find nobody to acknowledge it.
  SysCtlDelay(SysCtlClockGet() / 3000);
  if (bLater) {
    SysCtlDelay(SysCtlClockGet() / 3000);
  }
  SendFrame(CAN0_BASE, 0x101, 0xC0);
  SendFrame(CAN1_BASE, 0x102, 0xC1);
  for (;;) {
  }
}

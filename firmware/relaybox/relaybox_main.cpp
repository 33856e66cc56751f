// The adapter's main program: an 80 MHz clock, the serial link and CAN0, then
// every packet the UART0 interrupt has accepted is relayed to the bus by its
// command byte and the buffer is handed back; a packet that stalls midway is
// dropped, so framing never stays out of step.
#include <stdbool.h>
#include <stdint.h>

#include "driverlib/interrupt.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "protocol/serial_protocol.h"
#include "relay_bus.h"
#include "relay_serial.h"

// Payload lengths, command byte included.
#define SELECT_MIN_PAYLOAD SERIAL_SELECT_DATA_OFFSET  // identifier, no data
#define SELECT_MAX_PAYLOAD (SERIAL_SELECT_DATA_OFFSET + SERIAL_SELECT_MAX_DATA)
#define DOWNLOAD_MIN_PAYLOAD SERIAL_DOWNLOAD_MIN_PAYLOAD  // two 32-bit values

volatile eUartIntState eUartState = waiting;
uint8_t g_ui8UartBuffer[UART_BUFFER_SIZE];
volatile int g_receiveCount;
uint32_t g_ui32SysClock;

// Result of the last relayed command, reported by the get-status command.
// A restarted adapter has finished nothing, whatever the PC sent before.
static uint8_t g_ui8LastStatus = SERIAL_STATUS_NONE;

// 1 from the sender: the frame left and, where one is awaited, the node
// acknowledged it.
static uint8_t AckResult(unsigned char ucAcked) {
  return ucAcked ? SERIAL_STATUS_SUCCESS : SERIAL_STATUS_NO_ACK;
}

// Relays the packet in g_ui8UartBuffer; the buffer is the main program's
// while the receive state is finished.
static void ProcessPacket(void) {
  uint8_t *pui8Payload = g_ui8UartBuffer + 1;
  int iCount = g_receiveCount;

  switch (pui8Payload[0]) {
    case SERIAL_CMD_PING:
      g_ui8LastStatus = AckResult(SendCANPing() && GetCANAck());
      break;

    case SERIAL_CMD_DOWNLOAD:
      if (iCount < DOWNLOAD_MIN_PAYLOAD) {
        g_ui8LastStatus = SERIAL_STATUS_INVALID_CMD;
        break;
      }
      g_ui8LastStatus = AckResult(SendCANDownload(pui8Payload) && GetCANAck());
      break;

    case SERIAL_CMD_SEND_DATA:
      g_ui8LastStatus = AckResult(sendCANSend(iCount, pui8Payload));
      break;

    case SERIAL_CMD_RESET:
      g_ui8LastStatus = AckResult(SendCANReset());
      break;

    case SERIAL_CMD_SELECT:
      if (iCount < SELECT_MIN_PAYLOAD || iCount > SELECT_MAX_PAYLOAD) {
        g_ui8LastStatus = SERIAL_STATUS_INVALID_CMD;
        break;
      }
      // The self-update form does not come back.
      g_ui8LastStatus = AckResult(SendCANUpdate(iCount, pui8Payload));
      break;

    case SERIAL_CMD_GET_STATUS:
      sendStatus(g_ui8LastStatus);
      break;

    default:
      g_ui8LastStatus = SERIAL_STATUS_UNKNOWN_CMD;
      break;
  }
}

int main(void) {
  SysCtlClockSet(SYSCTL_SYSDIV_2_5 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
  g_ui32SysClock = SysCtlClockGet();

  InitConsole();
  InitCan();

  for (;;) {
    if (eUartState == finished) {
      ProcessPacket();
      eUartState = waiting;
      ROM_IntEnable(INT_UART0);
    } else if (eUartState == receiving) {
      DropStalledPacket();
    }
  }
}

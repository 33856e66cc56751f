// Serial side of the adapter: UART0 bring-up, the interrupt receiver that
// frames and checks packets, the answer bytes and the blocking reads.
#include "relay_serial.h"

#include <stdbool.h>
#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/pin_map.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "inc/hw_memmap.h"
#include "protocol/serial_protocol.h"
#include "relay_bus.h"

#define RELAY_UART_INTS (UART_INT_RX | UART_INT_RT)

// The waits below count slices of 100 us (SysCtlDelay takes three cycles a
// count), about one byte time at 115200 baud (86.8 us).
#define RELAY_SLICE_COUNTS (g_ui32SysClock / 30000)
// The packet format has no gap rule, and PCs write a packet in pieces:
// Sleep(1)-style pacing (one 16 ms timer tick on Windows), USB passed
// through to a virtual machine, network and Bluetooth serial bridges, a
// loaded PC. 250 ms without a byte is beyond all of them, yet a sender that
// was killed mid-packet, or a stray byte, costs no more than a quarter of a
// second before framing starts afresh: less than a person takes to run the
// tool again, and well inside the PC's 2 s wait for an answer.
#define RELAY_PACKET_GAP_SLICES 2500
// The PC answers a status reply once it has read it; a loaded PC or a slow
// serial bridge may take a good part of a second. Reading a late answer as
// the size byte of the next packet would swallow that packet, so the wait
// is long; a PC that went away meanwhile still leaves the adapter free
// after 2 s.
#define RELAY_ANSWER_SLICES 20000

// Bytes Uart0IntHandler has read, for the main program's gap watch.
static volatile uint32_t g_ui32UartBytesTaken;

static_assert(UART_BUFFER_SIZE >= 254, "the largest packet needs 254 bytes");

void InitConsole(void) {
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  ROM_GPIOPinConfigure(GPIO_PA0_U0RX);
  ROM_GPIOPinConfigure(GPIO_PA1_U0TX);
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  // The internal oscillator keeps the baud rate independent of the PLL.
  ROM_UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
  ROM_GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
  ROM_UARTConfigSetExpClk(UART0_BASE, 16000000, 115200,
                          UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
  ROM_UARTFIFOEnable(UART0_BASE);
  ROM_UARTFIFOLevelSet(UART0_BASE, UART_FIFO_TX7_8, UART_FIFO_RX4_8);
  ROM_UARTIntEnable(UART0_BASE, RELAY_UART_INTS);
  UARTIntRegister(UART0_BASE, Uart0IntHandler);
  ROM_IntEnable(INT_UART0);
}

// The same sum as the PC's packet builder uses.
uint32_t CheckSum(const uint8_t *pui8Data, uint32_t ui32Size) {
  return SerialPacketChecksum(pui8Data, ui32Size);
}

void AckPacket(void) { ROM_UARTCharPut(UART0_BASE, SERIAL_ACK); }

void NakPacket(void) { ROM_UARTCharPut(UART0_BASE, SERIAL_NAK); }

// One received byte, or -1 when the FIFO is empty. The data register also
// carries the line error flags above bit 7; only the byte counts here.
static int32_t ReadByteNonBlocking(void) {
  int32_t i32Value = ROM_UARTCharGetNonBlocking(UART0_BASE);
  if (i32Value < 0) {
    return -1;
  }
  g_ui32UartBytesTaken = g_ui32UartBytesTaken + 1;
  return i32Value & 0xFF;
}

void Uart0IntHandler(void) {
  static int count;
  static int receiveCount;

  // Size bytes of 0, 1 and 2 start no packet; the next byte is taken as a
  // size byte at once, so stray bytes between packets cost no interrupt.
  while (eUartState == waiting) {
    receiveCount = ReadByteNonBlocking();
    count = 0;
    if (receiveCount > 2) {
      g_receiveCount = receiveCount - 2;
      eUartState = receiving;
    } else if (receiveCount < 0) {
      break;
    }
  }

  if (eUartState == receiving) {
    int32_t i32Byte;
    while ((i32Byte = ReadByteNonBlocking()) >= 0) {
      // A size byte is at most 255, so count never passes 254.
      g_ui8UartBuffer[count] = (uint8_t)i32Byte;
      count++;
      if (count == receiveCount - 1) {
        if (CheckSum(g_ui8UartBuffer + 1, (uint32_t)(count - 1)) == g_ui8UartBuffer[0]) {
          eUartState = finished;
          ROM_IntDisable(INT_UART0);
          AckPacket();
        } else {
          NakPacket();
          eUartState = waiting;
        }
        // Bytes of the next packet stay in the FIFO for the next interrupt.
        // Their arrival may already have raised (and this handler cleared)
        // the UART's flags, so that interrupt is requested here; after an
        // acknowledgement it comes once the buffer is handed back.
        if (UARTCharsAvail(UART0_BASE)) {
          IntPendSet(INT_UART0);
        }
        break;
      }
    }
  }

  ROM_UARTIntClear(UART0_BASE, RELAY_UART_INTS);
}

void sendStatus(int status) {
  uint8_t ui8Status = (uint8_t)(status & 0xFF);
  ROM_UARTCharPut(UART0_BASE, 3);
  ROM_UARTCharPut(UART0_BASE, ui8Status);  // checksum of a one-byte payload
  ROM_UARTCharPut(UART0_BASE, ui8Status);
  // The PC answers the status packet; its answer carries nothing.
  for (uint32_t ui32Slice = 0; ui32Slice < RELAY_ANSWER_SLICES; ui32Slice++) {
    if (ROM_UARTCharGetNonBlocking(UART0_BASE) >= 0) {
      return;
    }
    SysCtlDelay(RELAY_SLICE_COUNTS);
  }
}

void DropStalledPacket(void) {
  uint32_t ui32Taken = g_ui32UartBytesTaken;
  uint32_t ui32Idle = 0;
  while (eUartState == receiving) {
    SysCtlDelay(RELAY_SLICE_COUNTS);
    if (g_ui32UartBytesTaken != ui32Taken || UARTCharsAvail(UART0_BASE)) {
      ui32Taken = g_ui32UartBytesTaken;
      ui32Idle = 0;
    } else if (++ui32Idle == RELAY_PACKET_GAP_SLICES) {
      // The handler must not run while its state is taken back.
      ROM_IntDisable(INT_UART0);
      if (eUartState == receiving && g_ui32UartBytesTaken == ui32Taken) {
        eUartState = waiting;  // the next byte is a size byte again
      }
      // A packet the handler finished meanwhile keeps its line off until
      // the main program has relayed it.
      if (eUartState != finished) {
        ROM_IntEnable(INT_UART0);
      }
      ui32Idle = 0;
    }
  }
}

void UARTgets(uint8_t *pui8Data, uint32_t ui32Size) {
  for (uint32_t ui32Idx = 0; ui32Idx < ui32Size; ui32Idx++) {
    pui8Data[ui32Idx] = (uint8_t)ROM_UARTCharGet(UART0_BASE);
  }
}

int ReceiveUartPacket(uint8_t *pui8Data, uint32_t ui32MaxSize) {
  uint8_t ui8Size;
  do {
    ui8Size = (uint8_t)ROM_UARTCharGet(UART0_BASE);
  } while (ui8Size == 0);
  uint8_t ui8Sum = (uint8_t)ROM_UARTCharGet(UART0_BASE);

  // A size byte of 1 names no packet: its payload length would be negative.
  if (ui8Size < 2) {
    return -1;
  }
  uint32_t ui32Size = (uint32_t)ui8Size - 2;
  if (ui32Size > ui32MaxSize) {
    // Consume the whole packet so that the next read starts at a size byte.
    for (uint32_t ui32Idx = 0; ui32Idx < ui32Size; ui32Idx++) {
      (void)ROM_UARTCharGet(UART0_BASE);
    }
    return -1;
  }
  UARTgets(pui8Data, ui32Size);
  return (CheckSum(pui8Data, ui32Size) == ui8Sum) ? (int)ui32Size : -1;
}

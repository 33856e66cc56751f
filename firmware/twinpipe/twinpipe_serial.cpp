// UART side of the bridge: UART0 bring-up and the interrupt that stages
// received characters and hands them to g_sUARTBuffer in groups.
#include "twinpipe_serial.h"

#include <stdbool.h>
#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/pin_map.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "inc/hw_memmap.h"
#include "twinpipe.h"

#define TWINPIPE_UART_CLOCK 16000000
#define TWINPIPE_UART_BAUD 115200
#define STAGE_SIZE 8
#define RX_READS_PER_INT 4

// Characters staged in the handler's array: 0 or 4 between interrupts.
static int rx_count;

void ConfigureUART(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  GPIOPinConfigure(GPIO_PA0_U0RX);
  GPIOPinConfigure(GPIO_PA1_U0TX);
  GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);

  // The internal oscillator keeps the baud rate off the system clock.
  UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
  UARTConfigSetExpClk(UART0_BASE, TWINPIPE_UART_CLOCK, TWINPIPE_UART_BAUD,
                      UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
  UARTFIFOLevelSet(UART0_BASE, UART_FIFO_TX4_8, UART_FIFO_RX4_8);
  UARTIntEnable(UART0_BASE, UART_INT_RX | UART_INT_RT);
  IntEnable(INT_UART0);

  circular_buf_init(&g_sUARTBuffer, g_ui8UARTRxBuffer);
  rx_count = 0;
}

// Puts staged characters into the queue in order. At the first refusal the
// rest are dropped and the overflow is recorded.
static void QueueStaged(const uint8_t *pui8Data, int iCount) {
  for (int iIdx = 0; iIdx < iCount; iIdx++) {
    if (!circular_buf_put(&g_sUARTBuffer, pui8Data[iIdx])) {
      g_ui32ErrFlag |= ERR_FLAG_UART_OVERFLOW;
      return;
    }
  }
}

void UART0IntHandler(void) {
  static uint8_t data[STAGE_SIZE];

  uint32_t ui32Status = UARTIntStatus(UART0_BASE, true);
  if (ui32Status & UART_INT_RX) {
    UARTIntClear(UART0_BASE, UART_INT_RX);
    // The FIFO held 8 when the interrupt rose, so none of these waits.
    for (int iIdx = 0; iIdx < RX_READS_PER_INT; iIdx++) {
      data[rx_count] = (uint8_t)UARTCharGet(UART0_BASE);
      rx_count++;
    }
    if (rx_count == STAGE_SIZE) {
      QueueStaged(data, rx_count);
      rx_count = 0;
    }
  }

  ui32Status = UARTIntStatus(UART0_BASE, true);
  if (ui32Status & UART_INT_RT) {
    UARTIntClear(UART0_BASE, UART_INT_RT);
    int32_t i32Char;
    while ((i32Char = UARTCharGetNonBlocking(UART0_BASE)) != -1) {
      data[rx_count] = (uint8_t)i32Char;
      rx_count++;
      // A full stage goes to the queue and reading goes on, so nothing
      // that is still in the FIFO is dropped.
      if (rx_count == STAGE_SIZE) {
        QueueStaged(data, rx_count);
        rx_count = 0;
      }
    }
    if (rx_count > 0) {
      QueueStaged(data, rx_count);
    }
    rx_count = 0;
  }
}

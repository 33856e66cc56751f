// Says hello on UART0 (8N1) and UART3 (8E1), both at 115200 baud, then
// reports on UART0 what the two receive: for each character, a line with
// the UARTDR value read and UARTRSR and the error bits of UARTRIS just
// after; an overrun that brings no character is reported on its own.
// Errors are cleared after each line.
//   UART3 DR 0x000002FF RSR 0x00000002 RIS 0x00000100
//   UART0 overrun RSR 0x00000008 RIS 0x00000400
#include "hw/hw_reg.h"
#include "inc/hw_memmap.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_uart.h"
#include "probe_report.h"

#define UART_RIS_ERRORS (UART_RIS_OERIS | UART_RIS_BERIS | UART_RIS_PERIS | UART_RIS_FERIS)

static void Report(const char *pcUart, uint32_t ui32Base) {
  const uint32_t ui32Flags = HWREG(ui32Base + UART_O_FR);
  if (!(ui32Flags & UART_FR_RXFE)) {
    const uint32_t ui32Data = HWREG(ui32Base + UART_O_DR);
    ProbePutString(pcUart);
    ProbePutString(" DR ");
    ProbePutHex(ui32Data);
  } else if (HWREG(ui32Base + UART_O_RIS) & UART_RIS_OERIS) {
    ProbePutString(pcUart);
    ProbePutString(" overrun");
  } else {
    return;
  }
  ProbePutString(" RSR ");
  ProbePutHex(HWREG(ui32Base + UART_O_RSR));
  ProbePutString(" RIS ");
  ProbePutHex(HWREG(ui32Base + UART_O_RIS) & UART_RIS_ERRORS);
  ProbePutString("\r\n");
  HWREG(ui32Base + UART_O_ECR) = 0;
  HWREG(ui32Base + UART_O_ICR) = UART_RIS_ERRORS;
}

int main(void) {
  ProbeStart("uart-listen");
  HWREG(SYSCTL_RCGCUART) |= 0x08;
  while ((HWREG(SYSCTL_PRUART) & 0x08) == 0) {
  }
  // The same rate as UART0's (IBRD 8, FBRD 44), even parity.
  HWREG(UART3_BASE + UART_O_CTL) = 0;
  HWREG(UART3_BASE + UART_O_IBRD) = 8;
  HWREG(UART3_BASE + UART_O_FBRD) = 44;
  HWREG(UART3_BASE + UART_O_LCRH) = UART_LCRH_WLEN_8 | UART_LCRH_PEN | UART_LCRH_EPS | UART_LCRH_FEN;
  HWREG(UART3_BASE + UART_O_CTL) = UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE;
  ProbePutString("uart-listen: UART0 8N1, UART3 8E1\r\n");
  // UART3 says so itself, on its own line.
  for (const char *pcText = "uart-listen on UART3\r\n"; *pcText; pcText++) {
    while (HWREG(UART3_BASE + UART_O_FR) & UART_FR_TXFF) {
    }
    HWREG(UART3_BASE + UART_O_DR) = (uint8_t)*pcText;
  }
  for (;;) {
    Report("UART0", UART0_BASE);
    Report("UART3", UART3_BASE);
  }
}

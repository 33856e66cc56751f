/*
 * Prints the results of register checks on UART0 by polling, with no interrupts or buffers of its
 * own. ProbeStart names the block, zeroes the counters and sets up the UART, so it comes before
 * any output. ProbeCheck then counts and prints each comparison, and ProbeDone prints the totals
 * and never returns. All text goes through PutChar, which blocks while the transmit FIFO is full.
 */
#include "probe_report.h"

#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "inc/hw_gpio.h"
#include "inc/hw_memmap.h"
#include "inc/hw_nvic.h"
#include "inc/hw_sysctl.h"
#include "inc/hw_uart.h"

static const char *g_pcBlock;
static uint32_t g_ui32Checks;
static uint32_t g_ui32Differ;

static void PutChar(char c) {
  while (HWREG(UART0_BASE + UART_O_FR) & UART_FR_TXFF) {
  }
  HWREG(UART0_BASE + UART_O_DR) = (uint8_t)c;
}

void ProbePutString(const char *pcText) {
  while (*pcText) {
    PutChar(*pcText++);
  }
}

void ProbePutHex(uint32_t ui32Value) {
  static const char pcDigits[] = "0123456789ABCDEF";
  ProbePutString("0x");
  for (int i = 28; i >= 0; i -= 4) {
    PutChar(pcDigits[(ui32Value >> i) & 0xF]);
  }
}

static void PutDecimal(uint32_t ui32Value) {
  // Ten digits hold the largest value, 4294967295, and the eleventh place holds the terminator.
  // Digits fill in from the right.
  char pcText[11];
  int i = 10;
  pcText[i] = 0;
  // The body runs once even for 0, which prints as "0".
  do {
    pcText[--i] = (char)('0' + ui32Value % 10);
    ui32Value /= 10;
  } while (ui32Value != 0);
  ProbePutString(&pcText[i]);
}

void ProbeDelay(uint32_t ui32Passes) { HwDelayLoop(ui32Passes); }

void ProbePend(uint32_t ui32IcsrBits) {
  HWREG(NVIC_INT_CTRL) = ui32IcsrBits;
  __asm volatile("dsb\n\tisb" : : : "memory");
}

void ProbeStart(const char *pcBlock) {
  g_pcBlock = pcBlock;
  g_ui32Checks = 0;
  g_ui32Differ = 0;
  // Clocks for GPIO port A and UART0, then wait until both are ready.
  HWREG(SYSCTL_RCGCGPIO) |= 0x01;
  HWREG(SYSCTL_RCGCUART) |= 0x01;
  while ((HWREG(SYSCTL_PRGPIO) & 0x01) == 0 || (HWREG(SYSCTL_PRUART) & 0x01) == 0) {
  }
  // PA0/PA1 to the UART (their port control field is 1 out of reset).
  HWREG(GPIO_PORTA_BASE + GPIO_O_AFSEL) |= 0x03;
  HWREG(GPIO_PORTA_BASE + GPIO_O_DEN) |= 0x03;
  // 16 MHz / (16 x 115200) = 8.6806: IBRD 8, FBRD round(0.6806 x 64) = 44.
  HWREG(UART0_BASE + UART_O_CTL) = 0;
  HWREG(UART0_BASE + UART_O_IBRD) = 8;
  HWREG(UART0_BASE + UART_O_FBRD) = 44;
  // This write also latches the two divisors, so it has to follow them.
  HWREG(UART0_BASE + UART_O_LCRH) = UART_LCRH_WLEN_8 | UART_LCRH_FEN;
  HWREG(UART0_BASE + UART_O_CC) = UART_CC_CS_SYSCLK;
  HWREG(UART0_BASE + UART_O_CTL) = UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE;
}

void ProbeCheck(const char *pcCheck, uint32_t ui32Read, uint32_t ui32Chip) {
  g_ui32Checks++;
  if (ui32Read != ui32Chip) {
    // A mismatch is only counted; the probe carries on with its next check.
    g_ui32Differ++;
  }
  ProbePutString(g_pcBlock);
  PutChar(' ');
  ProbePutString(pcCheck);
  ProbePutString(": read ");
  ProbePutHex(ui32Read);
  ProbePutString(" chip ");
  ProbePutHex(ui32Chip);
  ProbePutString(ui32Read == ui32Chip ? " ok\r\n" : " DIFFERS\r\n");
}

void ProbeCheckTable(const tProbeRegister *psTable, uint32_t ui32Count) {
  for (uint32_t i = 0; i < ui32Count; i++) {
    ProbeCheck(psTable[i].pcName, HWREG(psTable[i].ui32Address), psTable[i].ui32Chip);
  }
}

void ProbeDone(void) {
  ProbePutString(g_pcBlock);
  ProbePutString(" done: ");
  PutDecimal(g_ui32Checks);
  ProbePutString(" checks, ");
  PutDecimal(g_ui32Differ);
  ProbePutString(" differ\r\n");
  ProbeFlush();
  for (;;) {
  }
}

void ProbeFlush(void) {
  // An empty FIFO is not enough: the last character may still be shifting out, which BUSY shows.
  while ((HWREG(UART0_BASE + UART_O_FR) & (UART_FR_TXFE | UART_FR_BUSY)) != UART_FR_TXFE) {
  }
}

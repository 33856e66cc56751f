/*
 * Drives the UARTs by direct register access, with the port's base address as the only handle and
 * no driver state kept in memory. Configuration stops the port, programs divisors and line format,
 * then starts it again with its FIFOs on. Characters then move through the data register, gated by
 * the full and empty flags, either by spinning or by returning at once. Interrupt hookup turns the
 * base address into a vector number and passes it to the interrupt controller driver.
 */
#include "driverlib/uart.h"

#include "driverlib/interrupt.h"
#include "hw/hw_reg.h"
#include "inc/hw_memmap.h"
#include "inc/hw_uart.h"

// Vector numbers of UART0 to UART7, in base address order (0x4000C000 on,
// one 4 KB page each).
static const uint32_t g_pui32UARTInt[8] = {INT_UART0, INT_UART1, INT_UART2, 75, 76, 77, 78, 79};

// The vector number of the UART at ui32Base, or 0 if no UART is there.
static uint32_t UARTIntNumberGet(uint32_t ui32Base) {
  // Accepts only page-aligned bases from UART0 to UART7, which keeps the table index within 0 to
  // 7.
  if (ui32Base < UART0_BASE || ui32Base > UART0_BASE + 7 * 0x1000 || (ui32Base & 0xFFF) != 0) {
    return 0;
  }
  // The page offset is the index: 0x4000E000 - 0x4000C000 = 0x2000, shifted right by 12 gives 2,
  // so INT_UART2.
  return g_pui32UARTInt[(ui32Base - UART0_BASE) >> 12];
}

void UARTClockSourceSet(uint32_t ui32Base, uint32_t ui32Source) {
  HWREG(ui32Base + UART_O_CC) = ui32Source;
}

uint32_t UARTClockSourceGet(uint32_t ui32Base) { return HWREG(ui32Base + UART_O_CC); }

// A zero baud rate returns before any register is touched, leaving the port as it was. Otherwise
// the port ends up enabled with FIFOs on, so a caller wanting them off must call UARTFIFODisable
// afterwards.
void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud, uint32_t ui32Config) {
  if (ui32Baud == 0) {
    return;
  }
  UARTDisable(ui32Base);

  // Above UARTClk / 16 only the high-speed mode (8 clocks a bit) reaches the
  // rate; it works as half the rate at 16 clocks a bit.
  if (ui32Baud > ui32UARTClk / 16) {
    HWREG(ui32Base + UART_O_CTL) |= UART_CTL_HSE;
    ui32Baud /= 2;
  } else {
    HWREG(ui32Base + UART_O_CTL) &= ~UART_CTL_HSE;
  }

  // The divisor in 1/64 steps, rounded: 64 * UARTClk / (16 * baud).
  const uint32_t ui32Div = (uint32_t)((((uint64_t)ui32UARTClk * 8) / ui32Baud + 1) / 2);
  // At 16 MHz and 115200 baud, 128000000 / 115200 gives 1111, and (1111 + 1) / 2 = 556 steps:
  // integer part 8, fraction 44.
  HWREG(ui32Base + UART_O_IBRD) = ui32Div / 64;
  HWREG(ui32Base + UART_O_FBRD) = ui32Div % 64;

  // The line control write also makes the new divisors take effect.
  HWREG(ui32Base + UART_O_LCRH) = ui32Config & (UART_CONFIG_WLEN_MASK | UART_CONFIG_STOP_MASK | UART_CONFIG_PAR_MASK);

  // The line control write above left the FIFO bit clear; this sets it again and restarts both
  // directions.
  UARTEnable(ui32Base);
}

// Inverts the divisor calculation, so the rate is the one really produced: 556 steps at 16 MHz
// read back as 115107, not 115200. A zero divisor reports 0 baud.
void UARTConfigGetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t *pui32Baud, uint32_t *pui32Config) {
  const uint32_t ui32Div = 64 * HWREG(ui32Base + UART_O_IBRD) + HWREG(ui32Base + UART_O_FBRD);
  uint32_t ui32Baud = 0;
  if (ui32Div != 0) {
    ui32Baud = (uint32_t)(((uint64_t)ui32UARTClk * 4) / ui32Div);
    // High-speed mode was programmed with half the rate, so the result is doubled back.
    if (HWREG(ui32Base + UART_O_CTL) & UART_CTL_HSE) {
      ui32Baud *= 2;
    }
  }
  *pui32Baud = ui32Baud;
  *pui32Config =
      HWREG(ui32Base + UART_O_LCRH) & (UART_CONFIG_WLEN_MASK | UART_CONFIG_STOP_MASK | UART_CONFIG_PAR_MASK);
}

void UARTEnable(uint32_t ui32Base) {
  HWREG(ui32Base + UART_O_LCRH) |= UART_LCRH_FEN;
  HWREG(ui32Base + UART_O_CTL) |= UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE;
}

// Spins without a timeout while the port is busy.
void UARTDisable(uint32_t ui32Base) {
  // Let the last byte leave before the transmitter stops.
  while (HWREG(ui32Base + UART_O_FR) & UART_FR_BUSY) {
  }
  HWREG(ui32Base + UART_O_LCRH) &= ~UART_LCRH_FEN;
  HWREG(ui32Base + UART_O_CTL) &= ~(UART_CTL_UARTEN | UART_CTL_TXE | UART_CTL_RXE);
}

void UARTFIFOEnable(uint32_t ui32Base) { HWREG(ui32Base + UART_O_LCRH) |= UART_LCRH_FEN; }

void UARTFIFODisable(uint32_t ui32Base) { HWREG(ui32Base + UART_O_LCRH) &= ~UART_LCRH_FEN; }

void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel, uint32_t ui32RxLevel) {
  HWREG(ui32Base + UART_O_IFLS) = (ui32TxLevel & UART_IFLS_TX_M) | (ui32RxLevel & UART_IFLS_RX_M);
}

void UARTFIFOLevelGet(uint32_t ui32Base, uint32_t *pui32TxLevel, uint32_t *pui32RxLevel) {
  const uint32_t ui32Ifls = HWREG(ui32Base + UART_O_IFLS);
  *pui32TxLevel = ui32Ifls & UART_IFLS_TX_M;
  *pui32RxLevel = ui32Ifls & UART_IFLS_RX_M;
}

void UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags) { HWREG(ui32Base + UART_O_IM) |= ui32IntFlags; }

void UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags) { HWREG(ui32Base + UART_O_IM) &= ~ui32IntFlags; }

uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked) {
  return bMasked ? HWREG(ui32Base + UART_O_MIS) : HWREG(ui32Base + UART_O_RIS);
}

// A plain write suffices because the clear register acts only on one bits.
void UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags) { HWREG(ui32Base + UART_O_ICR) = ui32IntFlags; }

void UARTIntRegister(uint32_t ui32Base, void (*pfnHandler)(void)) {
  const uint32_t ui32Int = UARTIntNumberGet(ui32Base);
  if (ui32Int == 0) {
    return;
  }
  // The handler goes into the table before the interrupt is enabled, so a pending one finds it
  // there.
  IntRegister(ui32Int, pfnHandler);
  IntEnable(ui32Int);
}

void UARTIntUnregister(uint32_t ui32Base) {
  const uint32_t ui32Int = UARTIntNumberGet(ui32Base);
  if (ui32Int == 0) {
    return;
  }
  // Disabled first, since the default handler that replaces the old one never returns.
  IntDisable(ui32Int);
  IntUnregister(ui32Int);
}

bool UARTCharsAvail(uint32_t ui32Base) { return (HWREG(ui32Base + UART_O_FR) & UART_FR_RXFE) == 0; }

bool UARTSpaceAvail(uint32_t ui32Base) { return (HWREG(ui32Base + UART_O_FR) & UART_FR_TXFF) == 0; }

int32_t UARTCharGetNonBlocking(uint32_t ui32Base) {
  if (HWREG(ui32Base + UART_O_FR) & UART_FR_RXFE) {
    return -1;
  }
  // The data register is returned unmasked, with receive error flags above the character's eight
  // bits; -1 stays distinct from both.
  return (int32_t)HWREG(ui32Base + UART_O_DR);
}

int32_t UARTCharGet(uint32_t ui32Base) {
  while (HWREG(ui32Base + UART_O_FR) & UART_FR_RXFE) {
  }
  return (int32_t)HWREG(ui32Base + UART_O_DR);
}

bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData) {
  if (HWREG(ui32Base + UART_O_FR) & UART_FR_TXFF) {
    return false;
  }
  HWREG(ui32Base + UART_O_DR) = ucData;
  return true;
}

// Returns once the character is queued, not sent; UARTBusy tells when transmission has finished.
void UARTCharPut(uint32_t ui32Base, unsigned char ucData) {
  while (HWREG(ui32Base + UART_O_FR) & UART_FR_TXFF) {
  }
  HWREG(ui32Base + UART_O_DR) = ucData;
}

bool UARTBusy(uint32_t ui32Base) { return (HWREG(ui32Base + UART_O_FR) & UART_FR_BUSY) != 0; }

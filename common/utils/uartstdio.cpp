/*
 * Formats text and numbers for a console UART and sends them one character at a time. UARTvprintf
 * walks the format string, sends plain text directly and hands each conversion to StdioField or
 * StdioNumber, which work out the padding. Their output, padding included, ends in UARTwrite, so
 * its newline handling applies to formatted text too. The base address set by UARTStdioConfig is
 * the shared state; while it is 0, UARTwrite sends nothing.
 */
#include "utils/uartstdio.h"

#include <stdbool.h>
#include <stddef.h>

#include "driverlib/uart.h"
#include "inc/hw_memmap.h"

// The console's UART base address; 0 until UARTStdioConfig has run.
static uint32_t g_ui32StdioBase = 0;

// Widths beyond this are taken as this; nothing prints that wide.
#define STDIO_MAX_WIDTH 1000

// Also serves base 10, which uses just the first ten digits.
static const char g_pcHexLower[] = "0123456789abcdef";
static const char g_pcHexUpper[] = "0123456789ABCDEF";

void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock) {
  if (ui32PortNum > 7 || ui32Baud == 0) {
    return;
  }
  // The UART register blocks lie 0x1000 apart, so port 2 gives UART0_BASE + 0x2000.
  g_ui32StdioBase = UART0_BASE + ui32PortNum * 0x1000;
  UARTConfigSetExpClk(g_ui32StdioBase, ui32SrcClock, ui32Baud,
                      UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
}

// The count returned leaves out the added carriage returns: "a\n" puts three characters on the
// line and returns 2.
int UARTwrite(const char *pcBuf, uint32_t ui32Len) {
  if (g_ui32StdioBase == 0 || pcBuf == NULL) {
    return 0;
  }
  uint32_t ui32Idx;
  for (ui32Idx = 0; ui32Idx < ui32Len; ui32Idx++) {
    if (pcBuf[ui32Idx] == '\n') {
      UARTCharPut(g_ui32StdioBase, '\r');
    }
    // The cast keeps a character above 0x7F from being sign-extended where char is signed.
    UARTCharPut(g_ui32StdioBase, (unsigned char)pcBuf[ui32Idx]);
  }
  return (int)ui32Idx;
}

static void StdioRepeat(char cFill, uint32_t ui32Count) {
  while (ui32Count-- > 0) {
    UARTwrite(&cFill, 1);
  }
}

// Writes pcText (ui32Len characters) in a field of ui32Width.
static void StdioField(const char *pcText, uint32_t ui32Len, uint32_t ui32Width, bool bLeft) {
  // Text longer than the field is never cut; the test also keeps the unsigned subtraction from
  // wrapping.
  const uint32_t ui32Pad = ui32Width > ui32Len ? ui32Width - ui32Len : 0;
  if (!bLeft) {
    StdioRepeat(' ', ui32Pad);
  }
  UARTwrite(pcText, ui32Len);
  if (bLeft) {
    StdioRepeat(' ', ui32Pad);
  }
}

// Writes a number in base ui32Radix with an optional minus sign.
static void StdioNumber(uint64_t ui64Value, bool bNegative, uint32_t ui32Radix, const char *pcDigits,
                        uint32_t ui32Width, bool bZero, bool bLeft) {
  // The largest 64-bit value has 20 decimal digits, so 24 characters hold any number in base 10 or
  // 16.
  char pcBuf[24];
  uint32_t ui32Len = 0;
  // Digits come out lowest first and fill the buffer from its end backwards. The body runs once
  // even for 0, which therefore prints as "0".
  do {
    pcBuf[sizeof(pcBuf) - 1 - ui32Len] = pcDigits[ui64Value % ui32Radix];
    ui64Value /= ui32Radix;
    ui32Len++;
  } while (ui64Value != 0);

  // The sign counts towards the width: -42 in width 6 has a total of 3 and a pad of 3, giving "
  // -42", or "-00042" with the zero flag.
  const uint32_t ui32Total = ui32Len + (bNegative ? 1 : 0);
  const uint32_t ui32Pad = ui32Width > ui32Total ? ui32Width - ui32Total : 0;
  if (!bLeft && !bZero) {
    StdioRepeat(' ', ui32Pad);
  }
  // The sign goes between the two kinds of padding, since spaces belong before it and zeros after
  // it.
  if (bNegative) {
    UARTwrite("-", 1);
  }
  if (!bLeft && bZero) {
    StdioRepeat('0', ui32Pad);
  }
  UARTwrite(&pcBuf[sizeof(pcBuf) - ui32Len], ui32Len);
  if (bLeft) {
    StdioRepeat(' ', ui32Pad);
  }
}

void UARTvprintf(const char *pcString, va_list vaArgP) {
  if (pcString == NULL) {
    return;
  }
  while (*pcString != '\0') {
    // The text up to the next conversion goes out in one piece.
    uint32_t ui32Run = 0;
    while (pcString[ui32Run] != '\0' && pcString[ui32Run] != '%') {
      ui32Run++;
    }
    UARTwrite(pcString, ui32Run);
    pcString += ui32Run;
    if (*pcString == '\0') {
      break;
    }

    const char *pcStart = pcString;  // the '%'
    pcString++;
    bool bLeft = false;
    bool bZero = false;
    // Flags may come in either order and repeat. With both given, '-' wins, because StdioNumber
    // pads with zeros only when not left-aligned.
    for (;; pcString++) {
      if (*pcString == '-') {
        bLeft = true;
      } else if (*pcString == '0') {
        bZero = true;
      } else {
        break;
      }
    }
    uint32_t ui32Width = 0;
    while (*pcString >= '0' && *pcString <= '9') {
      ui32Width = ui32Width * 10 + (uint32_t)(*pcString - '0');
      // Clamping after each digit keeps a long run of digits from overflowing: the largest
      // intermediate value is 1000 * 10 + 9.
      if (ui32Width > STDIO_MAX_WIDTH) {
        ui32Width = STDIO_MAX_WIDTH;
      }
      pcString++;
    }
    bool bLong = false;
    if (*pcString == 'l') {
      bLong = true;
      pcString++;
    }

    switch (*pcString) {
      case 'c': {
        const char cChar = (char)va_arg(vaArgP, int);
        StdioField(&cChar, 1, ui32Width, bLeft);
        break;
      }
      case 's': {
        const char *pcStr = va_arg(vaArgP, const char *);
        if (pcStr == NULL) {
          pcStr = "(null)";
        }
        uint32_t ui32Len = 0;
        while (pcStr[ui32Len] != '\0') {
          ui32Len++;
        }
        StdioField(pcStr, ui32Len, ui32Width, bLeft);
        break;
      }
      case 'd':
      case 'i': {
        // The type read must match what the caller passed, or this and later arguments may be
        // misread.
        const int64_t i64Value = bLong ? (int64_t)va_arg(vaArgP, long) : (int64_t)va_arg(vaArgP, int);
        // Negating in unsigned arithmetic is defined even for the most negative value: -2147483648
        // becomes 2147483648.
        const uint64_t ui64Magnitude = i64Value < 0 ? (uint64_t)0 - (uint64_t)i64Value : (uint64_t)i64Value;
        StdioNumber(ui64Magnitude, i64Value < 0, 10, g_pcHexLower, ui32Width, bZero, bLeft);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const uint64_t ui64Value =
            bLong ? (uint64_t)va_arg(vaArgP, unsigned long) : (uint64_t)va_arg(vaArgP, unsigned int);
        StdioNumber(ui64Value, false, *pcString == 'u' ? 10 : 16, *pcString == 'X' ? g_pcHexUpper : g_pcHexLower,
                    ui32Width, bZero, bLeft);
        break;
      }
      case 'p': {
        const uint64_t ui64Value = (uint64_t)(uintptr_t)va_arg(vaArgP, void *);
        StdioNumber(ui64Value, false, 16, g_pcHexLower, ui32Width, bZero, bLeft);
        break;
      }
      case '%':
        UARTwrite("%", 1);
        break;
      case '\0':
        // A lone '%' (with flags) at the end goes out as written.
        UARTwrite(pcStart, (uint32_t)(pcString - pcStart));
        // Returns here because the step after the switch would move past the terminator.
        return;
      default:
        // The + 1 takes in the unknown character itself, so "%5q" is sent whole.
        UARTwrite(pcStart, (uint32_t)(pcString - pcStart + 1));
        break;
    }
    pcString++;
  }
}

void UARTprintf(const char *pcString, ...) {
  va_list vaArgP;
  va_start(vaArgP, pcString);
  UARTvprintf(pcString, vaArgP);
  va_end(vaArgP);
}

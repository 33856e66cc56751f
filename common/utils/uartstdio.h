// Console output on a UART: formatted printing without a C library.
//
// Unbuffered: every character goes out with UARTCharPut, so a call returns
// once the last character is in the transmit FIFO. "\n" is sent as "\r\n".
#ifndef UTILS_UARTSTDIO_H
#define UTILS_UARTSTDIO_H

#include <stdarg.h>
#include <stdint.h>

// Sets UART ui32PortNum (0 to 7) to 8 data bits, no parity, one stop bit at
// ui32Baud from a baud clock of ui32SrcClock Hz and makes it the console.
// The caller has enabled the UART's clock and pins (and chosen its clock
// source). A port above 7 or a rate of 0 leaves the console as it was.
void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock);

// Writes ui32Len characters; returns how many of pcBuf were written (0 while
// no console is configured).
int UARTwrite(const char *pcBuf, uint32_t ui32Len);

// Formatted output. A conversion is %[-][0][width][l]<c>, with <c> one of
//   c  a character          s  a string ("(null)" for a null pointer)
//   d i  signed decimal     u  unsigned decimal
//   x X  hexadecimal in lower or upper case
//   p  a pointer, as lower-case hexadecimal     %  a percent sign
// The width pads with spaces on the left, with zeros after the sign for
// numbers given the 0 flag, or with spaces on the right given the - flag.
// Arguments are 32-bit (int, unsigned, char promoted), or long with l.
// Anything else after a % is sent as written and takes no argument.
void UARTprintf(const char *pcString, ...);
void UARTvprintf(const char *pcString, va_list vaArgP);

#endif  // UTILS_UARTSTDIO_H

// The console utility on UART0: what UARTprintf and UARTwrite put on the line.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "chip/uart.h"
#include "driverlib/gpio.h"
#include "driverlib/pin_map.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "inc/hw_memmap.h"
#include "runner/board.h"
#include "utils/uartstdio.h"

namespace {

using bench::Board;
using bench::picosFromMillis;
using bench::Program;

// Waits out the test. A delay loop costs virtual time as it runs, so how
// long the run takes on the host does not rest on the runner noticing that
// the program spins.
[[noreturn]] void IdleForever(void) {
  for (;;) {
    SysCtlDelay(1000);
  }
}

// The clocks come first and the loop waits for UART0 to be ready, because its registers may not be
// touched before that. The rate is left to UARTStdioConfig.
void EnableConsolePins(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_UART0)) {
  }
  GPIOPinConfigure(GPIO_PA0_U0RX);
  GPIOPinConfigure(GPIO_PA1_U0TX);
  GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
  // Runs the UART from the 16 MHz internal oscillator, which has to agree with the 16000000 the
  // tests pass to UARTStdioConfig.
  UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
}

// Runs `body` as a program's main and returns what UART0 sent.
std::string LineOutput(std::function<void()> body) {
  // A new board for each call, so one case's output cannot show up in the next.
  Board board;
  board.start(Program{"console", [&body] {
                        body();
                        IdleForever();
                      },
                      {}});
  // At 115200 baud and ten bits a character, 30 ms has room for about 345 characters. A test with
  // much longer output needs more time here.
  board.runFor(picosFromMillis(30));
  std::string out;
  for (const auto& b : board.chip().uart0().transmitted()) {
    // Appended one by one, so zero bytes are kept and count towards the length.
    out.push_back(static_cast<char>(b.value));
  }
  return out;
}

std::string Printed(std::function<void()> print) {
  return LineOutput([&print] {
    EnableConsolePins();
    UARTStdioConfig(0, 115200, 16000000);
    print();
  });
}

TEST(UartStdio, PrintfConversions) {
  const struct {
    // Only the label shown on failure; the format really used is inside print.
    const char* format;
    std::function<void()> print;
    // A width counts the sign, so %05d turns -42 into -0042, and it never cuts a value short: %02X
    // prints 0xABC as ABC.
    std::string expected;
  } cases[] = {
      {"%c", [] { UARTprintf("%c", 'A'); }, "A"},
      {"%d negative", [] { UARTprintf("%d", -42); }, "-42"},
      {"%i largest", [] { UARTprintf("%i", INT_MAX); }, "2147483647"},
      {"%d smallest", [] { UARTprintf("%d", INT_MIN); }, "-2147483648"},
      {"%d zero", [] { UARTprintf("%d", 0); }, "0"},
      {"%u largest", [] { UARTprintf("%u", 4294967295u); }, "4294967295"},
      {"%x %X", [] { UARTprintf("%x %X", 0xBEEFu, 0xbeefu); }, "beef BEEF"},
      {"%08X identifier", [] { UARTprintf("0x%08X", 0x1F028000u); }, "0x1F028000"},
      {"%08X small", [] { UARTprintf("%08X", 0x2Au); }, "0000002A"},
      {"%02x pads", [] { UARTprintf("%02x", 5u); }, "05"},
      {"%02X wider value", [] { UARTprintf("%02X", 0xABCu); }, "ABC"},
      {"%4d", [] { UARTprintf("[%4d][%4d]", 7, -7); }, "[   7][  -7]"},
      {"%05d negative", [] { UARTprintf("%05d", -42); }, "-0042"},
      {"%-4d", [] { UARTprintf("[%-4d]", 7); }, "[7   ]"},
      {"%s", [] { UARTprintf("%s|%5s|%-5s|", "hi", "hi", "hi"); }, "hi|   hi|hi   |"},
      {"%s null", [] { UARTprintf("%s", static_cast<const char*>(nullptr)); }, "(null)"},
      {"%p", [] { UARTprintf("%p", reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x20001234u))); }, "20001234"},
      {"%lu", [] { UARTprintf("%lu", 123456UL); }, "123456"},
      {"%%", [] { UARTprintf("100%%"); }, "100%"},
      {"unknown conversion", [] { UARTprintf("%q%d", 5); }, "%q5"},
      {"lone % at the end", [] { UARTprintf("50%"); }, "50%"},
      {"newline", [] { UARTprintf("a\nb\n"); }, "a\r\nb\r\n"},
      {"demo report line",
       [] { UARTprintf("Sending msg: 0x%02X %02X %02X %02X total count = %u\n", 1, 2, 0xA0, 0xFF, 7u); },
       "Sending msg: 0x01 02 A0 FF total count = 7\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Printed(c.print), c.expected);
  }
}

TEST(UartStdio, WriteSendsEveryByteAndExpandsNewlines) {
  // Static, so that the lambda can set it without a capture.
  static int s_iWritten;
  // Five bytes go in and six come out, since the newline gains a carriage return. The explicit 6
  // keeps the string from ending at the zero byte.
  EXPECT_EQ(Printed([] { s_iWritten = UARTwrite("x\ny\0z", 5); }), std::string("x\r\ny\0z", 6));
  // The count returned is of the caller's bytes, without the added carriage return.
  EXPECT_EQ(s_iWritten, 5);
}

// Needs the firmware's globals fresh, as ctest gives every case its own process.
TEST(UartStdio, NothingIsSentBeforeTheConsoleIsConfigured) {
  // Starts at -1, so the 0 expected at the end must have come from UARTwrite.
  static int s_iWritten = -1;
  // Uses LineOutput directly, because Printed would configure the console before the body runs.
  EXPECT_EQ(LineOutput([] {
              EnableConsolePins();
              s_iWritten = UARTwrite("lost", 4);
              UARTprintf("lost too %d", 1);
              UARTStdioConfig(8, 115200, 16000000);  // no UART 8: still unconfigured
              UARTprintf("lost as well");
              UARTStdioConfig(0, 115200, 16000000);
              UARTprintf("ok");
            }),
            "ok");
  EXPECT_EQ(s_iWritten, 0);
}

}  // namespace

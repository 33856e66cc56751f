// Where a board's UART goes: a pseudo-terminal for PC tools, or the
// console, line by line under the board's name.
#ifndef CANBENCH_UART_BRIDGE_H
#define CANBENCH_UART_BRIDGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fleet_board.h"
#include "chip/uart.h"
#include "hostio/host_io.h"

namespace canbench {

// Bytes both ways at the UART's own timing: what the tool writes goes on
// the receive line from the board's present time; what the board sends
// goes to the tool once it has left the transmit line; a break reaches it
// as a 0 byte, as a serial port reads one by default.
class UartPty {
 public:
  UartPty(bench::FleetBoard& board, bench::Uart& uart, const std::string& linkPath);
  ~UartPty();
  UartPty(const UartPty&) = delete;
  UartPty& operator=(const UartPty&) = delete;

  const std::string& slavePath() const { return pty_.slavePath(); }
  // Takes what the tool wrote; true if anything came.
  bool pumpIn();
  // Hands the tool what the board sent.
  void pumpOut();

 private:
  bench::FleetBoard& board_;
  bench::Uart& uart_;
  bench::PtyPort pty_;
  std::vector<std::uint8_t> out_;
};

// Complete lines of a board's UART output (breaks left out); a line longer than kLongestLine
// is handed over in pieces of that length.
class UartConsole {
 public:
  static constexpr std::size_t kLongestLine = 4096;
  using Sink = std::function<void(const std::string& line, bench::Picos when)>;
  UartConsole(bench::Uart& uart, Sink sink);
  ~UartConsole();
  UartConsole(const UartConsole&) = delete;
  UartConsole& operator=(const UartConsole&) = delete;

  // Hands over a line not yet ended, at the end of the run.
  void flush();

 private:
  bench::Uart& uart_;
  Sink sink_;
  std::string line_;
  bench::Picos lineStart_ = 0;
};

}  // namespace canbench

#endif  // CANBENCH_UART_BRIDGE_H

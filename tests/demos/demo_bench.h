// A board running one CAN demo on a 125 kbit/s bus whose test node plays the
// other nodes, and the helpers the demo tests share.
#ifndef TESTS_DEMOS_DEMO_BENCH_H
#define TESTS_DEMOS_DEMO_BENCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "board_on_bus.h"

namespace demotest {

constexpr std::uint32_t kDemoBitRate = 125000;
// The name the board's controller is attached under.
constexpr const char* kBoardNode = "board";

class DemoBench : public test_support::BoardOnBus {
 public:
  // Attaches CAN0 to the bus, then flashes and powers the board.
  explicit DemoBench(const bench::Program& program);

  // Everything the board sent on UART0, "\r\n" line ends included.
  std::string console();
  // The complete console lines, without their line ends.
  std::vector<std::string> lines();
  // Runs until the console holds `count` complete lines.
  bool runUntilLines(std::size_t count, bench::Picos limit);
  // Runs until the board has got `count` frames through.
  bool runUntilDelivered(std::size_t count, bench::Picos limit);
};

// A frame as a trace holds it: when it ended on the bus, and what it was.
struct TimedFrame {
  bench::Picos end;
  bench::CanFrame frame;
};

// The data frames of a candump log ("(s.us) can0 001#00000000" lines).
// Fails the test (and returns what it read so far) on a malformed line.
std::vector<TimedFrame> readCandump(const std::string& path);

// The transmitter demo's frame for a counter value: identifier 1, the
// counter's four bytes least significant first.
bench::CanFrame counterFrame(std::uint32_t counter);

// Formats like printf, for building expected console lines.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace demotest

#endif  // TESTS_DEMOS_DEMO_BENCH_H

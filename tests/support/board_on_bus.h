// One host-compiled board whose CAN0 sits on a bus of its own, timed by the
// board's timeline: what every single-board bench starts from. The test
// plays the other nodes through the bus's test node and reaches into the
// chip between runs, as a debugger would.
#ifndef TESTS_SUPPORT_BOARD_ON_BUS_H
#define TESTS_SUPPORT_BOARD_ON_BUS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "chip/can.h"
#include "chip/uart.h"
#include "runner/board.h"

namespace test_support {

class BoardOnBus {
 public:
  // CAN0 is attached under `node`; the bus's test node runs at `bitRate`.
  BoardOnBus(std::uint32_t bitRate, std::string node);
  // Stops the program first, so that nothing it runs outlives the bus.
  ~BoardOnBus();
  BoardOnBus(const BoardOnBus&) = delete;
  BoardOnBus& operator=(const BoardOnBus&) = delete;

  bench::Board& board() { return board_; }
  bench::CanBus& bus() { return bus_; }
  const bench::CanBus& bus() const { return bus_; }
  bench::CanController& can() { return board_.chip().can0(); }
  bench::Uart& uart() { return board_.chip().uart0(); }
  // The name CAN0 is attached under.
  const std::string& nodeName() const { return node_; }
  bench::Picos now() const { return board_.now(); }

  void runFor(bench::Picos span) { board_.runFor(span); }
  bool runUntil(const std::function<bool()>& done, bench::Picos limit) { return board_.runUntil(done, limit); }

  // Every byte UART0 has sent, in order.
  std::vector<std::uint8_t> uartBytes();
  // The board's own attempts on the bus, and those that got through.
  std::vector<bench::BusRecord> boardRecords() const { return bus_.recordsFrom(node_); }
  std::vector<bench::BusRecord> boardDelivered() const;

  // A processor-side register access from the test.
  std::uint32_t readRegister(std::uint32_t address) { return board_.chip().read(address, 4); }
  void writeRegister(std::uint32_t address, std::uint32_t value) { board_.chip().write(address, value, 4); }

 private:
  bench::Board board_;
  bench::CanBus bus_;
  std::string node_;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_BOARD_ON_BUS_H

/*
 * Joins a simulated board's CAN0 to a bus run by the board's own timeline, and picks the board's
 * traffic out of the records.
 */
#include "board_on_bus.h"

#include <utility>

namespace test_support {

// board_ is declared before bus_, so its timeline exists when the bus is built on it.
BoardOnBus::BoardOnBus(std::uint32_t bitRate, std::string node)
    : bus_(board_.chip().timeline(), bitRate), node_(std::move(node)) {
  bus_.attach(board_.chip().can0(), node_);
}

BoardOnBus::~BoardOnBus() { board_.powerOff(); }

std::vector<std::uint8_t> BoardOnBus::uartBytes() {
  std::vector<std::uint8_t> out;
  for (const bench::Uart::LineByte& b : uart().transmitted()) {
    out.push_back(b.value);
  }
  return out;
}

std::vector<bench::BusRecord> BoardOnBus::boardDelivered() const {
  std::vector<bench::BusRecord> out;
  for (const bench::BusRecord& r : bus_.recordsFrom(node_)) {
    if (r.outcome == bench::FrameOutcome::Delivered) {
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace test_support

#include "host_fleet_board.h"

#include <utility>

#include "chip/can.h"
#include "chip/peripheral.h"

namespace bench {

HostFleetBoard::HostFleetBoard(std::string name) : name_(std::move(name)) {}

HostFleetBoard::~HostFleetBoard() = default;

CanNode& HostFleetBoard::canNode() { return board_.chip().can0(); }

void HostFleetBoard::runUntil(Picos until) {
  try {
    // A processor stopped for good still moves its peripherals' time on.
    board_.runUntil(until);
  } catch (const ModelFault& e) {
    // Among many boards, say which one met what the model does not cover.
    throw ModelFault(name_ + ": " + e.what());
  }
}

}  // namespace bench

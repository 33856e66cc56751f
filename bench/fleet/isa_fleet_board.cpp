#include "isa_fleet_board.h"

#include "chip/can.h"
#include "chip/peripheral.h"

namespace bench {

IsaFleetBoard::IsaFleetBoard(const std::string& name) : board_(std::make_unique<IsaBoard>(name)) {}

IsaFleetBoard::~IsaFleetBoard() = default;

CanNode& IsaFleetBoard::canNode() { return board_->chip().can0(); }

void IsaFleetBoard::runUntil(Picos until) {
  try {
    board_->runUntil(until);
  } catch (const ModelFault& e) {
    // Among many boards, say which one met what the model does not cover.
    throw ModelFault(board_->name() + ": " + e.what());
  }
  // A processor stopped for good leaves its peripherals running: a UART
  // still empties its FIFO, the controller still finishes its frame.
  if (board_->halted() && board_->now() < until) {
    board_->chip().timeline().advanceTo(until);
  }
}

}  // namespace bench

// A host-compiled board (the firmware's own sources on the chip model, on a
// fiber) as a board of the fleet, stepped by the same scheduler and on the
// same bus as the instruction-level boards.
#ifndef BENCH_FLEET_HOST_FLEET_BOARD_H
#define BENCH_FLEET_HOST_FLEET_BOARD_H

#include <string>

#include "chip_board.h"
#include "runner/board.h"

namespace bench {

class HostFleetBoard : public ChipBoard {
 public:
  explicit HostFleetBoard(std::string name);
  ~HostFleetBoard() override;

  Board& board() { return board_; }
  const Board& board() const { return board_; }
  Tm4c123& chip() override { return board_.chip(); }

  const std::string& name() const override { return name_; }
  CanNode& canNode() override;
  Timeline& timeline() override { return board_.chip().timeline(); }
  Picos now() const override { return board_.now(); }
  void runUntil(Picos until) override;
  void yieldSoon() override { board_.yieldSoon(); }

 private:
  std::string name_;
  Board board_;
};

}  // namespace bench

#endif  // BENCH_FLEET_HOST_FLEET_BOARD_H

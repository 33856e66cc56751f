// An instruction-level board (the arm images on the chip model) as a board
// of the fleet.
#ifndef BENCH_FLEET_ISA_FLEET_BOARD_H
#define BENCH_FLEET_ISA_FLEET_BOARD_H

#include <memory>
#include <string>

#include "chip/tm4c123.h"
#include "chip_board.h"
#include "isa/isa_board.h"

namespace bench {

class IsaFleetBoard : public ChipBoard {
 public:
  explicit IsaFleetBoard(const std::string& name);
  ~IsaFleetBoard() override;

  IsaBoard& isa() { return *board_; }
  const IsaBoard& isa() const { return *board_; }
  Tm4c123& chip() override { return board_->chip(); }

  const std::string& name() const override { return board_->name(); }
  CanNode& canNode() override;
  Timeline& timeline() override { return board_->chip().timeline(); }
  Picos now() const override { return board_->now(); }
  void runUntil(Picos until) override;
  void yieldSoon() override { board_->yieldSoon(); }
  Picos quietUntil() const override { return board_->quietUntil(); }

 private:
  std::unique_ptr<IsaBoard> board_;
};

}  // namespace bench

#endif  // BENCH_FLEET_ISA_FLEET_BOARD_H

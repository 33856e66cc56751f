// A board of the fleet built on the chip model, whichever processor runs
// its program: what the PC side of its serial link and the bench program
// reach it by.
#ifndef BENCH_FLEET_CHIP_BOARD_H
#define BENCH_FLEET_CHIP_BOARD_H

#include "chip/tm4c123.h"
#include "fleet_board.h"

namespace bench {

class ChipBoard : public FleetBoard {
 public:
  virtual Tm4c123& chip() = 0;
};

}  // namespace bench

#endif  // BENCH_FLEET_CHIP_BOARD_H

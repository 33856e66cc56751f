/*
 * Hands the fleet the chip model's CAN1, so never null.
 */
#include "chip_board.h"

#include "chip/can.h"

namespace bench {

CanNode* ChipBoard::can1Node() { return &chip().can1(); }

}  // namespace bench

// Where the interface register sets sit in the CAN controller's map, for
// the controller's own files.
#ifndef BENCH_CHIP_CAN_LAYOUT_H
#define BENCH_CHIP_CAN_LAYOUT_H

#include <cstdint>

#include "inc/hw_can.h"

namespace bench {
namespace can_layout {

// Interface register index within a set, from IFnCRQ.
enum IfReg : unsigned {
  kCrq = 0,
  kCmsk,
  kMsk1,
  kMsk2,
  kArb1,
  kArb2,
  kMctl,
  kDa1,
  kDa2,
  kDb1,
  kDb2,
  kIfRegs
};


constexpr std::uint32_t kIf1First = CAN_O_IF1CRQ;
constexpr std::uint32_t kIf2First = CAN_O_IF2CRQ;

}  // namespace can_layout
}  // namespace bench

#endif  // BENCH_CHIP_CAN_LAYOUT_H

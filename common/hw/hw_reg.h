// Register access for all firmware and driver code.
//
// HWREG/HWREGH/HWREGB name a 32/16/8-bit location by its address. The
// definition comes from hw_access.h, which the build takes either from
// hw/target (a volatile pointer) or from hw/host (a call into the chip model).
#ifndef HW_REG_H
#define HW_REG_H

#include <stdint.h>

#include "hw_access.h"

#endif  // HW_REG_H

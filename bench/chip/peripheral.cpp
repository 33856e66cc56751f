/*
 * Turns a fault description and an address into a ModelFault with eight hex digits.
 */
#include "peripheral.h"

#include <cstdio>

namespace bench {

void throwModelFault(const std::string& what, std::uint32_t address) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(address));
  throw ModelFault(what + " at " + hex);
}

}  // namespace bench

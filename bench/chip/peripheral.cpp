/*
 * Builds the errors that peripheral models raise, with the register's full address in every
 * message. Two functions throw at once; the other two return the fault, so the throw stands in the
 * caller's own code.
 */
#include "peripheral.h"

#include <cstdio>

namespace bench {

namespace {
std::string hex(std::uint32_t address) {
  // "0x", eight digits and the terminating zero take 11 bytes, so no 32-bit address is cut short.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
  return text;
}
}  // namespace

void throwModelFault(const std::string& what, std::uint32_t address) {
  throw ModelFault(what + " at " + hex(address));
}

void throwBusError(const std::string& what, std::uint32_t address) {
  // The address also travels as a number, so a catcher need not parse the text.
  throw BusError(what + " at " + hex(address), address);
}

ModelFault unmodelledAccess(const std::string& block, bool isWrite, std::uint32_t address, const char* what) {
  return ModelFault(block + (isWrite ? ": write to register " : ": read of register ") + hex(address),
                   std::string(": the bench does not model this ") + what +
                       " (a limit of the bench, not a fault of the program)");
}

ModelFault unmodelledFeature(const std::string& block, const std::string& feature, std::uint32_t address) {
  return ModelFault(block + ": " + feature + " (register " + hex(address) + ")",
                    ": the bench does not model this (a limit of the bench, not a fault of the program)");
}

}  // namespace bench

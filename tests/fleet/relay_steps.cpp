/*
 * Selects a node over the relay and pings it until its updater answers, and finds the image
 * folder.
 */
#include "relay_steps.h"

#include <cstdlib>

#include "board_images.h"

bool SelectIntoUpdater(bench::Fleet& fleet, bench::RelayClient& pc, std::uint8_t selectCode) {
  constexpr std::uint32_t kSelectId = 0x1F028000;
  pc.select(kSelectId, {selectCode});
  for (int i = 0; i < 40; ++i) {
    if (pc.ping()) return true;
    fleet.runFor(bench::picosFromMillis(100));
  }
  return false;
}

std::string ArmImageFolder() {
  const char* env = std::getenv("CANUP_ARM_IMAGES");
  // An empty variable counts as unset.
  return env != nullptr && *env != 0 ? env : bench::defaultImageFolder();
}

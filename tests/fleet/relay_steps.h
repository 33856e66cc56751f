// Steps of the update chain that several fleet tests take through the relay.
#ifndef TESTS_FLEET_RELAY_STEPS_H
#define TESTS_FLEET_RELAY_STEPS_H

#include <cstdint>
#include <string>

#include "fleet.h"
#include "relay_client.h"

// Sends the select frame for `selectCode`, then pings until the node's
// updater answers (four seconds at most); whether it did.
bool SelectIntoUpdater(bench::Fleet& fleet, bench::RelayClient& pc, std::uint8_t selectCode);

// The image directory of the arm build the tests run: CANUP_ARM_IMAGES, or
// the one this tree was built beside.
std::string ArmImageFolder();

#endif  // TESTS_FLEET_RELAY_STEPS_H

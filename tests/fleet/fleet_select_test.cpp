// The relay adapter and a node in one fleet: whatever moment of hopper's run
// the select frame comes in, hopper hands over and the updater answers the
// pings the adapter relays (the PC's side played in virtual time).
#include <gtest/gtest.h>

#include <sstream>

#include "board_images.h"
#include "fleet.h"
#include "relay_client.h"

using bench::picosFromMillis;

TEST(FleetSelect, UpdaterAnswersWhateverMomentOfHoppersRunTheSelectComes) {
  const bench::ChainImages images(bench::defaultImageFolder());
  std::ostringstream unanswered;
  for (int ms = 100; ms <= 3000; ms += 41) {
    bench::Fleet fleet;
    auto relay = images.relay();
    auto node = images.node(1);
    relay->isa().powerOn();
    node->isa().powerOn();
    fleet.add(*relay);
    fleet.add(*node);
    bench::RelayClient pc(fleet, *relay);
    fleet.runFor(picosFromMillis(ms));
    pc.select(0x1F028000, {2});
    // The first ping comes as soon after the select as imagepush sends it.
    fleet.runFor(picosFromMillis(6));
    bool answered = false;
    for (int ping = 0; ping < 20 && !answered; ++ping) {
      answered = pc.ping();
      if (!answered) fleet.runFor(picosFromMillis(130));
    }
    if (!answered) unanswered << " " << ms << " ms";
  }
  EXPECT_TRUE(unanswered.str().empty()) << "no ping answered after a select at" << unanswered.str();
}

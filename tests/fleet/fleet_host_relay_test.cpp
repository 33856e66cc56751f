// The host-compiled adapter (relaybox from its sources) on the fleet's bus
// beside two arm nodes: the PC side selects one, updates it and resets it;
// that node holds the image and runs hopper again, the other is untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "host_fleet_board.h"
#include "relay_client.h"
#include "relay_steps.h"

// Links the adapter's own main and interrupt handler into the test and runs them as a board
// program, while both nodes run from the arm images. The test body plays the PC: it drives select,
// ping, download, data and reset in that order through RelayClient, lets virtual time pass, and
// then judges the result from flash contents and bus records.
int relaybox_main(void);
void Uart0IntHandler(void);

using bench::picosFromMillis;
using bench::picosFromSeconds;

namespace {

constexpr std::uint32_t kSelectId = 0x1F028000;
// The first 16 entries of a Cortex-M vector table are system exceptions, so interrupt 5 sits at
// entry 21.
constexpr unsigned kUart0Vector = 16 + 5;

TEST(FleetHostRelay, AHostAdapterUpdatesAnArmNode) {
  const bench::ChainImages images(ArmImageFolder());
  bench::Fleet fleet;
  bench::HostFleetBoard relay("relay");
  relay.board().start(bench::Program{"relaybox", [] { relaybox_main(); }, {{kUart0Vector, Uart0IntHandler}}});
  auto node1 = images.node(1);
  auto node2 = images.node(2);
  const auto& untouched = node2->chip().flash();
  // `untouched` refers to the live flash, so the final comparison needs a real copy, taken before
  // node2 is powered on.
  const std::vector<std::uint8_t> node2Flash(untouched.at(0), untouched.at(0) + untouched.size());
  fleet.add(relay);
  for (auto* node : {node1.get(), node2.get()}) {
    node->isa().powerOn();
    fleet.add(*node);
  }

  bench::RelayClient pc(fleet, relay);
  fleet.runFor(picosFromMillis(100));
  const bool inUpdater = SelectIntoUpdater(fleet, pc, bench::ChainImages::selectCodeOf(1));
  ASSERT_TRUE(inUpdater) << "node1 never answered a ping through the host adapter";
  const std::vector<std::uint8_t> image = images.hopperFor(1);
  pc.download(0x1000, static_cast<std::uint32_t>(image.size()));
  pc.sendImage(image);
  pc.reset();
  fleet.runFor(picosFromSeconds(1));

  EXPECT_TRUE(std::equal(image.begin(), image.end(), node1->chip().flash().at(0x1000)));
  EXPECT_TRUE(std::equal(node2Flash.begin(), node2Flash.end(), untouched.at(0))) << "node2's flash changed";
  EXPECT_FALSE(pc.ping()) << "node1 still answers pings: it did not leave its updater";
  EXPECT_FALSE(relay.board().halted()) << relay.board().halted().value_or("");
  EXPECT_FALSE(node1->isa().halted()) << node1->isa().halted().value_or("");
  // Runs after the last ping, so whatever that ping put on the bus must be delivered too, although
  // no updater answers it.
  for (const auto& r : fleet.bus().records()) {
    EXPECT_EQ(r.outcome, bench::FrameOutcome::Delivered) << r.sender << " " << r.frame;
  }
}

}  // namespace

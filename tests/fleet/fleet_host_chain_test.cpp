// The whole update chain host-compiled on the fleet: relaybox and the node
// (boot loader and hopper from their sources) on one bus, the PC side played
// in virtual time. Under the sanitizers this is the chain they see into.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "host_programs.h"
#include "relay_client.h"
#include "relay_steps.h"

using bench::picosFromMillis;
using bench::picosFromSeconds;

namespace {

TEST(FleetHostChain, AHostAdapterUpdatesAHostNode) {
  const std::string images = ArmImageFolder();
  bench::Fleet fleet;
  auto relay = canbench::makeHostBoard("relay", "relaybox", images);
  auto node = canbench::makeHostBoard("node1", "node", images);
  std::vector<std::string> entered;
  node->board().onEnter([&](const std::string& name) { entered.push_back(name); });
  for (auto* b : {relay.get(), node.get()}) {
    b->board().powerOn();
    fleet.add(*b);
  }

  bench::RelayClient pc(fleet, *relay);
  fleet.runFor(picosFromMillis(100));
  ASSERT_FALSE(entered.empty());
  EXPECT_EQ(entered.back(), "hopper");
  const bool inUpdater = SelectIntoUpdater(fleet, pc, bench::ChainImages::selectCodeOf(1));
  ASSERT_TRUE(inUpdater) << "the node never answered a ping";
  EXPECT_EQ(entered.back(), "flashgate AppUpdaterCAN (SRAM copy)");
  const std::vector<std::uint8_t> image = bench::ChainImages(images).hopperFor(1);
  pc.download(0x1000, static_cast<std::uint32_t>(image.size()));
  pc.sendImage(image);
  entered.clear();
  pc.reset();
  fleet.runFor(picosFromSeconds(1));

  EXPECT_TRUE(std::equal(image.begin(), image.end(), node->chip().flash().at(0x1000)));
  ASSERT_FALSE(entered.empty()) << "the node did not restart";
  EXPECT_EQ(entered.front(), "flashgate ResetISR");
  EXPECT_EQ(entered.back(), "hopper") << "the node does not run hopper after its update";
  EXPECT_FALSE(pc.ping()) << "the node still answers pings";
  EXPECT_FALSE(relay->board().halted()) << relay->board().halted().value_or("");
  EXPECT_FALSE(node->board().halted()) << node->board().halted().value_or("");
  for (const auto& r : fleet.bus().records()) {
    EXPECT_EQ(r.outcome, bench::FrameOutcome::Delivered) << r.sender << " " << r.frame;
  }
}

}  // namespace

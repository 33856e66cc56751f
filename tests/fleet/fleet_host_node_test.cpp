// A host-compiled node (boot loader and hopper from their sources) on the
// fleet's bus beside the arm images: the adapter and an arm node. The relay
// updates the arm node, then the host node, with the same exchange; each
// ends up holding its image and running hopper again, and the host node's
// update takes about the time the arm node's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "gate/host_node.h"
#include "host_fleet_board.h"
#include "protocol/can_update.h"
#include "relay_client.h"
#include "relay_steps.h"

int hopper_main(void);

using bench::picosFromMillis;
using bench::picosFromSeconds;
using bench::Picos;

namespace {

// Selects node K, waits for its updater and writes `image`; the virtual
// time from the download command to the reset's acknowledgement.
Picos Update(bench::Fleet& fleet, bench::RelayClient& pc, unsigned k, const std::vector<std::uint8_t>& image) {
  const bool inUpdater = SelectIntoUpdater(fleet, pc, bench::ChainImages::selectCodeOf(k));
  EXPECT_TRUE(inUpdater) << "node" << k << " never answered a ping";
  const Picos start = fleet.now();
  pc.download(0x1000, static_cast<std::uint32_t>(image.size()));
  pc.sendImage(image);
  pc.reset();
  return fleet.now() - start;
}

TEST(FleetHostNode, TheRelayUpdatesAnArmNodeAndAHostNodeAlike) {
  const bench::ChainImages images(ArmImageFolder());
  bench::Fleet fleet;
  auto relay = images.relay();
  auto armNode = images.node(1);
  bench::HostFleetBoard hostNode("node2");
  const std::vector<std::uint8_t> hostImage = images.hopperFor(2);
  bench::installHostNode(hostNode.chip(), hostImage, "hopper", [] { hopper_main(); });
  std::vector<std::string> entered;
  hostNode.board().onEnter([&](const std::string& name) { entered.push_back(name); });
  relay->isa().powerOn();
  armNode->isa().powerOn();
  hostNode.board().powerOn();
  fleet.add(*relay);
  fleet.add(*armNode);
  fleet.add(hostNode);

  bench::RelayClient pc(fleet, *relay);
  fleet.runFor(picosFromMillis(100));
  ASSERT_FALSE(entered.empty());
  EXPECT_EQ(entered.back(), "hopper") << "the host node does not start its application";

  const std::vector<std::uint8_t> armImage = images.hopperFor(1);
  const Picos armTime = Update(fleet, pc, 1, armImage);
  fleet.runFor(picosFromSeconds(1));
  entered.clear();
  const Picos hostTime = Update(fleet, pc, 2, hostImage);
  fleet.runFor(picosFromSeconds(1));

  EXPECT_TRUE(std::equal(armImage.begin(), armImage.end(), armNode->chip().flash().at(0x1000)));
  EXPECT_TRUE(std::equal(hostImage.begin(), hostImage.end(), hostNode.chip().flash().at(0x1000)))
      << "the host node does not hold its image";
  EXPECT_NE(std::find_if(entered.begin(), entered.end(),
                         [](const std::string& name) { return name.find("UpdaterCAN") != std::string::npos; }),
            entered.end())
      << "the host node never ran its updater";
  ASSERT_FALSE(entered.empty());
  EXPECT_EQ(entered.back(), "hopper") << "the host node does not run hopper after its update";
  EXPECT_FALSE(armNode->isa().halted()) << armNode->isa().halted().value_or("");
  EXPECT_FALSE(hostNode.board().halted()) << hostNode.board().halted().value_or("");
  for (const auto& r : fleet.bus().records()) {
    EXPECT_EQ(r.outcome, bench::FrameOutcome::Delivered) << r.sender << " " << r.frame;
  }

  // The twin's time for the whole update against the arm image's.
  const double ratio = static_cast<double>(hostTime) / static_cast<double>(armTime);
  std::printf("update of %zu bytes: arm node %.6f s, host node %.6f s, ratio %.4f\n", armImage.size(),
              bench::secondsFromPicos(armTime), bench::secondsFromPicos(hostTime), ratio);
  EXPECT_NEAR(ratio, 1.0, 0.05) << "the host node's update takes a time far from the arm node's";
}

}  // namespace

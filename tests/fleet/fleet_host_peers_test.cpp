// What a board sees of the others on the fleet's bus, with host-compiled
// boards: a lone sender is not acknowledged, a board that joins later
// acknowledges the retransmission, and every frame reaches the other board
// once and in order.
#include <gtest/gtest.h>

#include <string>

#include "board_images.h"
#include "chip/uart.h"
#include "fleet.h"
#include "host_programs.h"

using bench::picosFromMillis;
using bench::picosFromSeconds;

namespace {

std::string Console(bench::HostFleetBoard& board) {
  std::string text;
  for (const auto& b : board.chip().uart0().transmitted()) text += static_cast<char>(b.value);
  return text;
}

TEST(FleetHostPeers, ALoneSenderWaitsForAnAcknowledgementAndEachFrameArrivesOnceInOrder) {
  const std::string images = bench::defaultImageFolder();
  bench::Fleet fleet;
  auto pulsar = canbench::makeHostBoard("p", "pulsar", images);
  pulsar->board().powerOn();
  fleet.add(*pulsar);
  fleet.runFor(picosFromMillis(5));
  ASSERT_FALSE(fleet.bus().records().empty()) << "pulsar sent nothing";
  for (const auto& r : fleet.bus().records()) {
    EXPECT_EQ(r.outcome, bench::FrameOutcome::AckError) << "acknowledged with no other board on the bus";
  }

  // hearken joins at the bus's time and acknowledges the retransmission.
  auto hearken = canbench::makeHostBoard("h", "hearken", images);
  hearken->chip().timeline().advanceTo(fleet.now());
  hearken->board().powerOn();
  fleet.add(*hearken);
  const std::size_t before = fleet.bus().records().size();
  fleet.runFor(picosFromMillis(20));
  std::size_t delivered = 0;
  for (std::size_t i = before; i < fleet.bus().records().size(); ++i) {
    delivered += fleet.bus().records()[i].outcome == bench::FrameOutcome::Delivered;
  }
  EXPECT_EQ(delivered, 1u) << "the retransmission is acknowledged once a peer is on";

  fleet.runFor(picosFromSeconds(2.1));
  const std::string console = Console(*hearken);
  const auto first = console.find("data=0x00 00 00 00 total count=1");
  const auto second = console.find("data=0x01 00 00 00 total count=2");
  const auto third = console.find("data=0x02 00 00 00 total count=3");
  ASSERT_NE(first, std::string::npos) << console;
  EXPECT_LT(first, second) << console;
  EXPECT_LT(second, third) << console;
  EXPECT_EQ(console.find("total count=4"), std::string::npos) << "a frame arrived twice\n" << console;
}

}  // namespace

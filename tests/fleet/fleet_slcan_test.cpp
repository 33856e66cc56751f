// The PC sending the update frames itself through an slcan adapter on the
// bench, in virtual time, by the host tools' exchange.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "imagefile/image.h"
#include "protocol/can_update.h"
#include "slice_caps.h"
#include "slcan_client.h"
#include "update_session.h"

namespace {

constexpr std::uint32_t kSelectId = 0x1F028000;

std::string imageFolder() {
  const char* env = std::getenv("CANUP_ARM_IMAGES");
  return env != nullptr && *env != 0 ? env : bench::defaultImageFolder();
}

constexpr bench::Picos kLatency = bench::picosFromMicros(300);

// One node updated by the PC through the adapter; with a seed, the fleet's
// slices also end at random moments.
struct SlcanUpdate {
  bench::Fleet fleet;
  std::unique_ptr<bench::IsaFleetBoard> node;
  std::size_t first = 0;  // the record of the download frame

  SlcanUpdate(const bench::ChainImages& images, const std::vector<std::uint8_t>& image,
              std::optional<unsigned> capSeed = std::nullopt)
      : node(images.node(1)) {
    if (capSeed) fleettest::capSlicesAtRandom(fleet, *capSeed);
    node->isa().powerOn();
    fleet.add(*node);
    bench::SlcanClient adapter(fleet, kLatency);
    canlink::UpdateSession session(adapter, bench::SlcanClient::sessionTimeouts());
    fleet.runFor(bench::picosFromMillis(100));
    session.select(kSelectId, {bench::ChainImages::selectCodeOf(1)});
    bool ready = false;
    for (int i = 0; i < 40 && !ready; ++i) ready = session.tryPing();
    EXPECT_TRUE(ready) << "the node never answered a ping through the adapter";
    first = fleet.bus().records().size();
    session.download(0x1000, static_cast<std::uint32_t>(image.size()));
    session.sendData(image);
  }
};

std::vector<std::uint8_t> pulsarImage(const bench::ChainImages& images) {
  return imagefile::ReadImageFile(images.folder() + "/pulsar_app.bin", 0x1000).bytes;
}

TEST(FleetSlcan, UpdateThroughTheAdapterWritesTheImageWithTheLineLatencyBetweenFrames) {
  const bench::ChainImages images(imageFolder());
  const std::vector<std::uint8_t> pulsar = pulsarImage(images);
  const SlcanUpdate run(images, pulsar);
  const std::size_t first = run.first;
  const std::unique_ptr<bench::IsaFleetBoard>& node = run.node;
  const bench::Fleet& fleet = run.fleet;

  const auto& flash = node->chip().flash();
  EXPECT_TRUE(std::equal(pulsar.begin(), pulsar.end(), flash.at(0x1000))) << "flash does not hold the image sent";

  // Each data frame follows an acknowledgement no sooner than the
  // acknowledgement's line reached the PC and the next frame's line the
  // adapter: the PC waits for each answer, the bus does not.
  const auto& records = fleet.bus().records();
  std::size_t dataFrames = 0;
  for (std::size_t i = first + 1; i < records.size(); ++i) {
    if (records[i].frame.id != UPDATE_MSG_SEND_DATA) continue;
    ASSERT_EQ(records[i - 1].frame.id, UPDATE_MSG_ACK) << "data frame " << dataFrames << " did not wait for an ack";
    EXPECT_GE(records[i].start - records[i - 1].end, 2 * kLatency - bench::picosFromMicros(30))
        << "data frame " << dataFrames << " left before the round trip to the PC";
    ++dataFrames;
  }
  EXPECT_EQ(dataFrames, (pulsar.size() + 7) / 8);
}

// The PC's lines and the adapter's come and go at times of their own, not
// at the ends of the fleet's slices.
TEST(FleetSlcan, SlicesCutShortAtRandomMomentsChangeNothing) {
  const bench::ChainImages images(imageFolder());
  const std::vector<std::uint8_t> pulsar = pulsarImage(images);
  const SlcanUpdate plain(images, pulsar);
  for (const unsigned seed : {4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SlcanUpdate capped(images, pulsar, seed);
    EXPECT_GT(capped.fleet.slices(), 2 * plain.fleet.slices()) << "the caps hardly moved where slices end";
    EXPECT_EQ(fleettest::firstDifference(fleettest::traceOf(capped.fleet.bus()), fleettest::traceOf(plain.fleet.bus())),
              "")
        << "bus trace";
    const auto& a = capped.node->chip().flash();
    const auto& b = plain.node->chip().flash();
    EXPECT_TRUE(std::equal(a.at(0), a.at(0) + a.size(), b.at(0))) << "the node's flash";
    EXPECT_EQ(capped.node->isa().stats().instructions, plain.node->isa().stats().instructions);
    EXPECT_EQ(capped.node->isa().stats().cycles, plain.node->isa().stats().cycles);
    EXPECT_EQ(capped.node->now(), plain.node->now());
  }
}

}  // namespace

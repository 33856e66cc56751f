// The PC sending the update frames itself through an slcan adapter on the
// bench, in virtual time, by the host tools' exchange.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "board_images.h"
#include "fleet.h"
#include "imagefile/image.h"
#include "protocol/can_update.h"
#include "slcan_client.h"
#include "update_session.h"

namespace {

constexpr std::uint32_t kSelectId = 0x1F028000;

std::string imageFolder() {
  const char* env = std::getenv("CANUP_ARM_IMAGES");
  return env != nullptr && *env != 0 ? env : bench::defaultImageFolder();
}

TEST(FleetSlcan, UpdateThroughTheAdapterWritesTheImageWithTheLineLatencyBetweenFrames) {
  const bench::ChainImages images(imageFolder());
  const std::vector<std::uint8_t> pulsar =
      imagefile::ReadImageFile(images.folder() + "/pulsar_app.bin", 0x1000).bytes;
  constexpr bench::Picos kLatency = bench::picosFromMicros(300);

  bench::Fleet fleet;
  const std::unique_ptr<bench::IsaFleetBoard> node = images.node(1);
  node->isa().powerOn();
  fleet.add(*node);
  bench::SlcanClient adapter(fleet, kLatency);
  canlink::UpdateSession session(adapter, bench::SlcanClient::sessionTimeouts());
  fleet.runFor(bench::picosFromMillis(100));
  session.select(kSelectId, {bench::ChainImages::selectCodeOf(1)});
  bool ready = false;
  for (int i = 0; i < 40 && !ready; ++i) ready = session.tryPing();
  ASSERT_TRUE(ready) << "the node never answered a ping through the adapter";
  const std::size_t first = fleet.bus().records().size();
  session.download(0x1000, static_cast<std::uint32_t>(pulsar.size()));
  session.sendData(pulsar);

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

}  // namespace

// A data frame the bus delivers twice (the sender retransmits after an error
// in the last bit of end of frame, when the node already took it). Data
// frames carry no offset, so the node counts the frame twice; it must never
// make such an image startable, it answers the duplicate too (one answer
// too many for the adapter to see), and a clean update afterwards succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "node_bench.h"
#include "protocol/can_update.h"

namespace node_test {
namespace {

using test_support::NodeBench;
using bench::picosFromMillis;

constexpr std::uint32_t kSize = 0x800;  // 256 frames of 8 bytes
constexpr std::uint32_t kFrames = kSize / 8;

struct DuplicateCase {
  const char* name;
  std::uint32_t frame;  // index of the frame delivered twice
  bool imageRuns;       // the image was whole before the duplicate came
};
void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }

class NodeDuplicate : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(NodeDuplicate, NeverStartsAShiftedImageAndASecondUpdateSucceeds) {
  const DuplicateCase& c = GetParam();
  NodeBench node;
  node.powerOn();
  ASSERT_TRUE(node.awaitUpdater());
  const bench::AppImage beacon = node.beaconImage(kSize);
  beacon.bind(node.board().chip());

  ASSERT_EQ(node.download(0x1000, kSize), UPDATE_ACK_SUCCESS);
  const std::size_t acksBefore = node.acks().size();
  std::uint32_t sent = 0;
  std::uint8_t refusal = UPDATE_ACK_SUCCESS;
  for (std::uint32_t i = 0; i < kFrames && refusal == UPDATE_ACK_SUCCESS; ++i) {
    bench::CanFrame frame = bench::CanFrame::extendedId(UPDATE_MSG_SEND_DATA);
    frame.dlc = 8;
    std::copy_n(beacon.bytes().begin() + 8 * i, 8, frame.data.begin());
    const unsigned copies = i == c.frame ? 2 : 1;
    const std::size_t before = node.acks().size();
    for (unsigned n = 0; n < copies; ++n) {
      node.bus().send(frame);  // back to back, as a retransmission follows
    }
    sent += copies;
    ASSERT_TRUE(node.board().runUntil([&] { return node.acks().size() >= before + copies; }, NodeBench::kAckLimit))
        << "frame " << i << ": every copy is answered";
    // As the adapter does: the first refusal ends the update.
    for (std::size_t a = before; a < node.acks().size(); ++a) {
      if (node.acks()[a].frame.data[0] != UPDATE_ACK_SUCCESS && refusal == UPDATE_ACK_SUCCESS) {
        refusal = node.acks()[a].frame.data[0];
      }
    }
  }
  node.board().runFor(picosFromMillis(20));
  EXPECT_EQ(node.acks().size() - acksBefore, sent) << "one answer for every frame delivered";

  if (c.imageRuns) {
    EXPECT_EQ(refusal, UPDATE_ACK_NO_DOWNLOAD) << "the copy after the end is refused";
    node.reset();
    node.runFor(picosFromMillis(50));
    EXPECT_TRUE(node.beaconStarted().has_value()) << node.board().halted().value_or("");
    return;
  }
  EXPECT_EQ(refusal, UPDATE_ACK_BAD_IMAGE) << "the shifted image fails its check";
  EXPECT_EQ(node.flash().word(0x1000), 0xFFFFFFFFu);
  EXPECT_EQ(node.flash().word(0x1004), 0xFFFFFFFFu);

  node.reset();
  ASSERT_TRUE(node.awaitUpdater()) << node.board().halted().value_or("");
  EXPECT_FALSE(node.beaconStarted().has_value());

  ASSERT_EQ(node.update(beacon), UPDATE_ACK_SUCCESS) << "a second, clean update";
  node.reset();
  node.runFor(picosFromMillis(50));
  EXPECT_TRUE(node.beaconStarted().has_value()) << node.board().halted().value_or("");
}

INSTANTIATE_TEST_SUITE_P(
    Points, NodeDuplicate,
    ::testing::Values(DuplicateCase{"FirstFrame", 0, false}, DuplicateCase{"MiddleFrame", 100, false},
                      // Bytes 616-623: the marker pair of the header at word 155.
                      DuplicateCase{"FrameHoldingTheHeader", 4 * bench::AppImageLayout::kHeaderWord / 8, false},
                      DuplicateCase{"NextToLastFrame", kFrames - 2, false},
                      DuplicateCase{"LastFrame", kFrames - 1, true}),
    [](const ::testing::TestParamInfo<DuplicateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace node_test

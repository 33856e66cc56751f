// Power lost at points of an update: the node always comes back in the
// updater or in the complete new image, and a fresh update then succeeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "node_bench.h"
#include "protocol/can_update.h"

namespace node_test {
namespace {

using bench::FlashOperation;
using bench::picosFromMillis;

enum class Cut {
  AfterDownload,       // the download accepted, no data yet
  MidData,             // half of the image sent
  DuringPageErase,     // a later page's erase under way
  DuringWordProgram,   // a data word's program under way
  BeforeVectorWords,   // every data word programmed, the vector words not
  BetweenVectorWords,  // the stack pointer programmed, the reset vector not
  AfterLastFrame,      // the last data frame answered, no reset yet
};

struct PowerCut {
  std::string name;
  Cut cut;
  bool newImageRuns;  // otherwise the node is back in its updater
};

std::ostream& operator<<(std::ostream& os, const PowerCut& c) { return os << c.name; }

class NodePowerLoss : public ::testing::TestWithParam<PowerCut> {};

constexpr std::uint32_t kImageSize = 0x1404;

TEST_P(NodePowerLoss, ComesBackInTheUpdaterOrTheCompleteNewImage) {
  const PowerCut& cut = GetParam();
  NodeBench node;
  node.hopperImage().install(node.board().chip());
  node.powerOn();
  node.runFor(picosFromMillis(100));
  node.select(2);
  ASSERT_TRUE(node.awaitUpdater());

  const bench::AppImage beacon = node.beaconImage(kImageSize, 4);
  beacon.bind(node.board().chip());
  bench::FlashController& ctrl = node.flashCtrl();
  ctrl.clearOperations();

  // Whether the cut has come, checked at every register access: so it looks
  // only at the operations added since it last looked.
  std::size_t seen = 0;
  std::size_t programs = 0;
  std::uint32_t lastProgram = 0;
  const std::function<bool()> due = [&] {
    const std::vector<FlashOperation>& ops = ctrl.operations();
    for (; seen < ops.size(); ++seen) {
      if (ops[seen].kind == FlashOperation::Kind::WordProgram && !ops[seen].interrupted) {
        ++programs;
        lastProgram = ops[seen].address;
      }
    }
    const std::optional<FlashOperation> op = ctrl.inProgress();
    switch (cut.cut) {
      case Cut::DuringPageErase:
        return op && op->kind == FlashOperation::Kind::PageErase && op->address >= 0x1800;
      case Cut::DuringWordProgram:
        return op && op->kind == FlashOperation::Kind::WordProgram && op->address >= 0x1C00;
      case Cut::BeforeVectorWords:
        return programs == kImageSize / 4 - 2;
      case Cut::BetweenVectorWords:
        return programs > 0 && lastProgram == 0x1000;
      default:
        return false;
    }
  };

  ASSERT_EQ(node.ping(), UPDATE_ACK_SUCCESS);
  ASSERT_EQ(node.download(0x1000, kImageSize), UPDATE_ACK_SUCCESS);
  bool cutDone = cut.cut == Cut::AfterDownload;
  const std::uint32_t stopAt = cut.cut == Cut::MidData ? kImageSize / 2 : kImageSize;
  for (std::uint32_t done = 0; !cutDone && done < stopAt; done += 8) {
    const std::uint32_t chunk = std::min<std::uint32_t>(8, kImageSize - done);
    bench::CanFrame frame = bench::CanFrame::extendedId(UPDATE_MSG_SEND_DATA);
    frame.dlc = static_cast<std::uint8_t>(chunk);
    std::copy(beacon.bytes().begin() + done, beacon.bytes().begin() + done + chunk, frame.data.begin());
    const std::size_t acks = node.acks().size();
    node.bus().send(frame);
    node.board().runUntil([&] { return node.acks().size() > acks || due(); }, kAckLimit);
    if (due()) {
      cutDone = true;
      break;
    }
    ASSERT_GT(node.acks().size(), acks) << "no answer to the frame at offset " << done;
    ASSERT_EQ(node.acks().back().frame.data[0], UPDATE_ACK_SUCCESS);
  }
  if (cut.cut == Cut::MidData || cut.cut == Cut::AfterLastFrame) {
    cutDone = true;
  }
  ASSERT_TRUE(cutDone) << "the cut point never came";

  node.powerOff();
  node.clearBeacon();
  node.powerOn();
  node.runFor(picosFromMillis(50));
  if (cut.newImageRuns) {
    EXPECT_TRUE(node.beaconStarted().has_value());
    EXPECT_TRUE(beacon.inFlash(node.flash()));
    return;
  }
  EXPECT_FALSE(node.beaconStarted().has_value());
  ASSERT_TRUE(node.awaitUpdater()) << "back in the updater";

  ASSERT_EQ(node.update(beacon), UPDATE_ACK_SUCCESS) << "a fresh update";
  node.reset();
  node.runFor(picosFromMillis(50));
  EXPECT_TRUE(node.beaconStarted().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, NodePowerLoss,
    ::testing::Values(PowerCut{"AfterDownload", Cut::AfterDownload, false},
                      PowerCut{"MidData", Cut::MidData, false},
                      PowerCut{"DuringPageErase", Cut::DuringPageErase, false},
                      PowerCut{"DuringWordProgram", Cut::DuringWordProgram, false},
                      PowerCut{"BeforeVectorWords", Cut::BeforeVectorWords, false},
                      PowerCut{"BetweenVectorWords", Cut::BetweenVectorWords, false},
                      PowerCut{"AfterLastFrame", Cut::AfterLastFrame, true}),
    [](const ::testing::TestParamInfo<PowerCut>& info) { return info.param.name; });

}  // namespace
}  // namespace node_test

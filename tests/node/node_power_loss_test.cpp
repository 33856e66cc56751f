// Power lost at points of an update: the node always comes back in the
// updater, in its whole old application or in the complete new image, and a
// fresh update then succeeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "flashgate.h"
#include "node_bench.h"
#include "protocol/can_update.h"

namespace node_test {
namespace {

using test_support::NodeBench;
using bench::FlashOperation;
using bench::picosFromMillis;

enum class Cut {
  AfterDownload,       // the download accepted, no data yet
  MidData,             // half of the image sent
  DuringPageErase,     // a later page's erase under way
  DuringWordProgram,   // a data word's program under way
  BeforeVectorWords,   // every data word programmed, the vector words not
  BetweenVectorWords,  // the reset vector programmed, the stack pointer's low bits too
  AfterLastFrame,      // the last data frame answered, no reset yet
};

enum class Outcome { Updater, OldImage, NewImage };

struct PowerCut {
  std::string name;
  Cut cut;
  Outcome outcome;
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
      // The programs: the old stack pointer's invalidation, the data words,
      // the reset vector, the stack pointer's low bits, its top bits.
      case Cut::BeforeVectorWords:
        return programs == 1 + (kImageSize / 4 - 2);
      case Cut::BetweenVectorWords:
        return programs == 1 + (kImageSize / 4 - 2) + 2 && lastProgram == 0x1000;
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
    node.board().runUntil([&] { return node.acks().size() > acks || due(); }, NodeBench::kAckLimit);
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
  if (cut.outcome == Outcome::NewImage) {
    EXPECT_TRUE(node.beaconStarted().has_value());
    EXPECT_TRUE(beacon.inFlash(node.flash()));
    return;
  }
  EXPECT_FALSE(node.beaconStarted().has_value());
  if (cut.outcome == Outcome::OldImage) {
    // Nothing was erased yet: hopper runs and hands over as before.
    EXPECT_TRUE(node.hopperImage().inFlash(node.flash()));
    node.runFor(picosFromMillis(100));
    ASSERT_FALSE(node.board().halted().has_value()) << *node.board().halted();
    node.select(2);
  }
  ASSERT_TRUE(node.awaitUpdater()) << "back in the updater";

  ASSERT_EQ(node.update(beacon), UPDATE_ACK_SUCCESS) << "a fresh update";
  node.reset();
  node.runFor(picosFromMillis(50));
  EXPECT_TRUE(node.beaconStarted().has_value());
}

// A cut inside one of the programs that commit the vector words leaves
// that word with only some of its bits cleared. No such state may pass the
// boot loader's check except the finished one: every state is tried where
// the program changes at most 16 bits, and 100000 seeded ones otherwise.
TEST(NodeCommit, NoTornStateOfTheVectorWordsLooksStartable) {
  NodeBench node;
  node.powerOn();
  ASSERT_TRUE(node.awaitUpdater());
  const bench::AppImage beacon = node.beaconImage(0x800);
  node.flashCtrl().clearOperations();
  ASSERT_EQ(node.update(beacon), UPDATE_ACK_SUCCESS);

  // Replay the programs of the two words from erased flash.
  std::uint32_t words[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  std::mt19937 random(1021);
  for (const FlashOperation& op : node.flashCtrl().operations()) {
    if (op.kind == FlashOperation::Kind::PageErase && op.address == 0x1000) {
      words[0] = words[1] = 0xFFFFFFFF;
    }
    if (op.kind != FlashOperation::Kind::WordProgram || (op.address != 0x1000 && op.address != 0x1004)) {
      continue;
    }
    const unsigned w = (op.address - 0x1000) / 4;
    const std::uint32_t changing = words[w] & ~op.value;
    std::vector<unsigned> bits;
    for (unsigned b = 0; b < 32; ++b) {
      if (changing >> b & 1u) bits.push_back(b);
    }
    const std::uint32_t finished = words[w] & op.value;
    const bool exhaustive = bits.size() <= 16;
    const std::uint64_t states = exhaustive ? (1ull << bits.size()) : 100000;
    for (std::uint64_t n = 0; n < states; ++n) {
      std::uint32_t cleared = 0;
      const double share = std::uniform_real_distribution<double>(0, 1)(random);
      for (std::size_t i = 0; i < bits.size(); ++i) {
        const bool done = exhaustive ? (n >> i & 1u) != 0 : std::bernoulli_distribution(share)(random);
        cleared |= done ? 1u << bits[i] : 0u;
      }
      std::uint32_t torn[2] = {words[0], words[1]};
      torn[w] &= ~cleared;
      const bool whole = torn[0] == beacon.word(0) && torn[1] == beacon.word(1);
      ASSERT_TRUE(whole || CheckVectorWords(torn[0], torn[1]) != 0)
          << std::hex << "program of 0x" << op.value << " at 0x" << op.address << " torn to 0x" << torn[w]
          << " starts with stack pointer 0x" << torn[0] << ", reset vector 0x" << torn[1];
    }
    words[w] = finished;
  }
  EXPECT_EQ(words[0], beacon.word(0));
  EXPECT_EQ(words[1], beacon.word(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, NodePowerLoss,
    ::testing::Values(PowerCut{"AfterDownload", Cut::AfterDownload, Outcome::OldImage},
                      PowerCut{"MidData", Cut::MidData, Outcome::Updater},
                      PowerCut{"DuringPageErase", Cut::DuringPageErase, Outcome::Updater},
                      PowerCut{"DuringWordProgram", Cut::DuringWordProgram, Outcome::Updater},
                      PowerCut{"BeforeVectorWords", Cut::BeforeVectorWords, Outcome::Updater},
                      PowerCut{"BetweenVectorWords", Cut::BetweenVectorWords, Outcome::Updater},
                      PowerCut{"AfterLastFrame", Cut::AfterLastFrame, Outcome::NewImage}),
    [](const ::testing::TestParamInfo<PowerCut>& info) { return info.param.name; });

}  // namespace
}  // namespace node_test

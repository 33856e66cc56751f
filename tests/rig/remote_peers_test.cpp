// The other boards of a rig as one node on a board's bus: they acknowledge
// only while some other board's controller is on the bus, and the frames
// they got through are replayed here once each.
#include <gtest/gtest.h>

#include "bus/can_bus.h"
#include "rig/remote_peers.h"

namespace {

using bench::CanBus;
using bench::CanFrame;
using bench::FrameOutcome;
using bench::RemotePeers;
using bench::Timeline;

// A node that sends one frame and records what it receives.
class Listener : public bench::CanNode {
 public:
  std::uint32_t busBitRate() const override { return 125000; }
  bool drivesBus() const override { return true; }
  bool errorPassive() const override { return false; }
  std::optional<CanFrame> frameToSend() override { return pending; }
  void transmissionStarted() override {}
  void transmissionEnded(bench::TxResult r) override {
    results.push_back(r);
    if (r == bench::TxResult::Ok) pending.reset();  // a controller retries the others
  }
  void frameReceived(const CanFrame& f) override { received.push_back(f); }
  void receiveError() override {}
  void send(const CanFrame& f) {
    pending = f;
    notifyMedium();
  }

  std::optional<CanFrame> pending;
  std::vector<CanFrame> received;
  std::vector<bench::TxResult> results;
};

class RemotePeersTest : public ::testing::Test {
 protected:
  RemotePeersTest() : bus(timeline, 125000) {
    bus.attach(local, "local");
    bus.attach(peers, "peers");
    bus.setPeerAcknowledges(false);
  }
  Timeline timeline;
  CanBus bus;
  Listener local;
  RemotePeers peers;
};

TEST_F(RemotePeersTest, AcknowledgeOnlyWhileAnotherBoardIsOnTheBus) {
  local.send(CanFrame::extendedId(0x1F020000));
  timeline.advanceTo(bench::picosFromMillis(2));
  ASSERT_FALSE(bus.records().empty());
  EXPECT_EQ(bus.records().front().outcome, FrameOutcome::AckError) << "no other board yet";

  peers.update({125000, true});
  timeline.advanceTo(bench::picosFromMillis(20));
  ASSERT_FALSE(local.results.empty());
  EXPECT_EQ(local.results.back(), bench::TxResult::Ok) << "the retransmission is acknowledged once a peer is on";
}

TEST_F(RemotePeersTest, ReplayedFramesReachTheBoardOnceEachAndInOrder) {
  peers.update({125000, true});
  peers.replay(CanFrame::extendedId(0x1F020100, {0}));
  peers.replay(CanFrame::standard(0x101, {1, 2}));
  timeline.advanceTo(bench::picosFromMillis(10));
  ASSERT_EQ(local.received.size(), 2u);
  EXPECT_EQ(local.received[0], CanFrame::extendedId(0x1F020100, {0}));
  EXPECT_EQ(local.received[1], CanFrame::standard(0x101, {1, 2}));
  EXPECT_EQ(bus.deliveredFrom("peers").size(), 2u);
}

TEST_F(RemotePeersTest, NothingIsReplayedWhileTheOtherBoardsAreOffTheBus) {
  peers.replay(CanFrame::standard(0x123));
  timeline.advanceTo(bench::picosFromMillis(5));
  EXPECT_TRUE(local.received.empty());
  peers.update({125000, true});
  timeline.advanceTo(bench::picosFromMillis(10));
  EXPECT_EQ(local.received.size(), 1u);
}

}  // namespace

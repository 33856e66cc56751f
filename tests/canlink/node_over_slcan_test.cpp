// The PC side through an slcan adapter to a real node on the bench: the
// boot loader's updater (flashgate) answers, hopper hands over to it. The
// adapter puts each frame on the simulated bus and runs the node in virtual
// time until it answers, so the PC's wall-clock waits never race the bench.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_slcan_adapter.h"
#include "link_error.h"
#include "node_bench.h"
#include "protocol/can_update.h"
#include "slcan_channel.h"
#include "update_session.h"

namespace canlink_test {
namespace {

using bench::picosFromMillis;

// How long the adapter lets the node run for an answer: past the PC's wait.
constexpr bench::Picos kAnswerWindow = picosFromMillis(60);

bench::CanFrame ToBench(const canlink::Frame& frame) {
  bench::CanFrame out;
  out.id = frame.id;
  out.extended = frame.extended;
  out.remote = frame.remote;
  out.dlc = frame.length;
  std::copy(frame.data.begin(), frame.data.end(), out.data.begin());
  return out;
}

canlink::Frame FromBench(const bench::CanFrame& frame) {
  canlink::Frame out;
  out.id = frame.id;
  out.extended = frame.extended;
  out.remote = frame.remote;
  out.length = static_cast<std::uint8_t>(frame.dlc > 8 ? 8 : frame.dlc);
  std::copy(frame.data.begin(), frame.data.end(), out.data.begin());
  return out;
}

// A node with flashgate and hopper, and the adapter's side of its bus. All
// of it runs on the fake adapter's thread while the PC works, and on the
// test's thread before and after; the mutex hands it over.
class BenchNode {
 public:
  BenchNode() {
    node_.bus().onFrame([this](const bench::BusRecord& r) {
      if (r.sender == node_.nodeName() && r.outcome == bench::FrameOutcome::Delivered) heard_.push_back(r);
    });
    test_support::NodeBench::hopperImage().install(node_.board().chip());
  }

  std::mutex& mutex() { return mutex_; }
  test_support::NodeBench& node() { return node_; }

  // The frame on the bus `copies` times back to back, as a retransmission
  // follows an error the node did not see; the node's frames until it has
  // answered every copy, or the window has passed.
  NodeReply carry(const canlink::Frame& frame, unsigned copies) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t before = heard_.size();
    const bench::Picos sent = node_.now();
    for (unsigned i = 0; i < copies; ++i) node_.bus().send(ToBench(frame));
    const bool answers = frame.extended && (frame.id == UPDATE_MSG_PING || frame.id == UPDATE_MSG_DOWNLOAD ||
                                            frame.id == UPDATE_MSG_SEND_DATA);
    node_.runUntil([&] { return answers && heard_.size() >= before + copies; }, kAnswerWindow);
    NodeReply reply;
    for (std::size_t i = before; i < heard_.size(); ++i) {
      reply.now.push_back(FromBench(heard_[i].frame));
      slowest_ = std::max(slowest_, heard_[i].end - sent);
    }
    return reply;
  }

  // The longest time from a frame's hand-over to the end of an answer.
  bench::Picos slowestAnswer() const { return slowest_; }

 private:
  std::mutex mutex_;
  // Before the node: the bus's listener fills it until the node is gone.
  std::vector<bench::BusRecord> heard_;
  bench::Picos slowest_ = 0;
  test_support::NodeBench node_;
};

class NodeOverSlcan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(bench_.mutex());
    test_support::NodeBench& node = bench_.node();
    beacon_ = std::make_unique<bench::AppImage>(node.beaconImage(0x1404));  // five pages and a bit
    beacon_->bind(node.board().chip());
    node.powerOn();
    node.runFor(picosFromMillis(100));
  }

  bool beaconStarted() { return bench_.node().beaconStarted().has_value(); }

  // Sends hopper to its boot loader and pings until the updater answers.
  static void enterUpdater(canlink::UpdateSession& session) {
    session.select(test_support::NodeBench::kSelectId, {0x02});
    int pings = 1;
    while (!session.tryPing()) {
      ASSERT_LT(++pings, 50) << "the updater never answered a ping";
    }
  }

  BenchNode bench_;
  std::unique_ptr<bench::AppImage> beacon_;
};

TEST_F(NodeOverSlcan, SelectThenUpdateAndTheNodeStartsTheImage) {
  FakeSlcanAdapter adapter({}, [this](const canlink::Frame& frame, std::size_t) { return bench_.carry(frame, 1); });
  {
    std::unique_ptr<canlink::SlcanChannel> channel = canlink::SlcanChannel::open(adapter.device());
    canlink::UpdateSession session(*channel);
    std::size_t lastProgress = 0;
    session.onProgress([&lastProgress](std::size_t done, std::size_t) { lastProgress = done; });
    ASSERT_NO_FATAL_FAILURE(enterUpdater(session));
    try {
      session.update(beacon_->bytes(), bench::AppImageLayout::kBase);
    } catch (const canlink::LinkError& error) {
      FAIL() << error.what();
    }
    EXPECT_EQ(lastProgress, beacon_->size());
    channel->close();
  }

  std::lock_guard<std::mutex> lock(bench_.mutex());
  bench_.node().runFor(picosFromMillis(50));
  EXPECT_TRUE(beacon_->inFlash(bench_.node().flash())) << "flash holds the image byte for byte";
  EXPECT_TRUE(beaconStarted()) << bench_.node().board().halted().value_or("the node never started the image");
  // The default wait must cover the node's slowest answer (a page erase).
  std::cout << "slowest answer: " << bench::secondsFromPicos(bench_.slowestAnswer()) * 1e3 << " ms"
            << std::endl;
  EXPECT_LT(bench_.slowestAnswer(), picosFromMillis(canlink::UpdateTimeouts{}.acknowledgement.count()));
}

TEST_F(NodeOverSlcan, DataFrameDeliveredTwiceStopsTheUpdate) {
  // The 100th data frame reaches the node twice.
  const std::size_t duplicated = 99;
  std::size_t dataFrames = 0;
  FakeSlcanAdapter adapter({}, [this, &dataFrames](const canlink::Frame& frame, std::size_t) {
    const bool data = frame.extended && frame.id == UPDATE_MSG_SEND_DATA;
    const unsigned copies = data && dataFrames++ == duplicated ? 2 : 1;
    return bench_.carry(frame, copies);
  });
  std::optional<canlink::LinkError> failure;
  {
    std::unique_ptr<canlink::SlcanChannel> channel = canlink::SlcanChannel::open(adapter.device());
    canlink::UpdateSession session(*channel);
    ASSERT_NO_FATAL_FAILURE(enterUpdater(session));
    try {
      session.update(beacon_->bytes(), bench::AppImageLayout::kBase);
    } catch (const canlink::LinkError& error) {
      failure = error;
    }
  }
  ASSERT_TRUE(failure) << "the update went through with a frame delivered twice";
  EXPECT_EQ(failure->kind(), canlink::ErrorKind::kDuplicated) << failure->what();
  EXPECT_EQ(failure->step(), "data frame 100 (image bytes 792 to 799 of 5124)");
  for (const canlink::Frame& frame : adapter.busFrames()) {
    EXPECT_NE(frame.id, static_cast<std::uint32_t>(UPDATE_MSG_RESET)) << "the node must not be reset";
  }
  std::lock_guard<std::mutex> lock(bench_.mutex());
  bench_.node().runFor(picosFromMillis(50));
  EXPECT_FALSE(beaconStarted());
}

}  // namespace
}  // namespace canlink_test

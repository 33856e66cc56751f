// Host tools talking to the bench's slcan adapter through a pseudo-terminal,
// the bus paced to the wall clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/can_bus.h"
#include "child_process.h"
#include "python_can.h"
#include "slcan/paced_runner.h"
#include "slcan/serial_link.h"
#include "slcan/slcan_device.h"

using bench::CanFrame;
using test_support::ChildResult;

namespace {

using test_support::RunChild;
using test_support::Streams;

// A node that answers every data frame it receives with four frames: the
// data reversed under identifier + 1, an extended frame, and one remote
// frame of each format.
class AnsweringPeer : public bench::CanNode {
 public:
  std::uint32_t busBitRate() const override { return 125'000; }
  bool drivesBus() const override { return true; }
  bool errorPassive() const override { return false; }
  // The frame stays at the head of the queue until transmissionEnded() reports Ok. Removing it
  // here would lose it when an attempt fails.
  std::optional<CanFrame> frameToSend() override {
    if (queue_.empty()) return std::nullopt;
    return queue_.front();
  }
  void transmissionStarted() override {}
  void transmissionEnded(bench::TxResult result) override {
    if (result == bench::TxResult::Ok) queue_.pop_front();
  }
  void frameReceived(const CanFrame& frame) override {
    received_.push_back(frame);
    // Remote frames are recorded but not answered, as they carry no data to reverse.
    if (frame.remote) return;
    // Starting from a copy keeps the format and length of the received frame. 0x123 with 1, 2, 3
    // becomes 0x124 with 3, 2, 1.
    CanFrame reversed = frame;
    reversed.id = frame.id + 1;
    for (std::size_t i = 0; i < frame.dataBytes(); ++i) reversed.data[i] = frame.data[frame.dataBytes() - 1 - i];
    queue_.push_back(reversed);
    queue_.push_back(CanFrame::extendedId(0x1ABCDEF0, {0, 1, 2, 3, 4, 5, 6, 7}));
    queue_.push_back(CanFrame::remoteRequest(0x321, false, 2));
    queue_.push_back(CanFrame::remoteRequest(0x1ABCDEF1, true, 0));
    // Called once all four answers are queued, to tell the bus that this node now has something to
    // send.
    notifyMedium();
  }
  void receiveError() override {}

  const std::vector<CanFrame>& received() const { return received_; }

 private:
  std::deque<CanFrame> queue_;
  std::vector<CanFrame> received_;
};

// From the end of SetUp() until stopBus() has joined the thread, the timeline, bus, device and
// peer belong to the runner's thread. A test may look at them only after runClient() has returned,
// since they have no lock of their own.
class SlcanPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = slcan_test::PythonWithCan();
    if (!python_) GTEST_SKIP() << "no python3 with python-can and pyserial (scripts/setup.sh installs python3-can)";
    // The process number keeps test processes that run at the same time from using the same port
    // path.
    portPath_ = ::testing::TempDir() + "slcan_pty_" + std::to_string(::getpid());
    link_.emplace(portPath_);
    device_.emplace(*link_, timeline_);
    bus_.attach(*device_, "slcan");
    bus_.attach(peer_, "peer");
    runner_.addPump([this] { device_->pump(); });
    // Started last, when the nodes and the pump are in place. The 280 s outlast the 120 s a client
    // may take, so the bus does not end under a running client.
    thread_ = std::thread([this] { runner_.run(bench::picosFromSeconds(280)); });
  }
  // Also runs after a skip or a failed assertion. Destroying a std::thread that is still joinable
  // would end the whole process.
  void TearDown() override { stopBus(); }

  // Runs a client script against the port while the bus runs, then stops
  // the bus so the test may look at it.
  ChildResult runClient(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {*python_, std::string(SLCAN_CLIENT_DIR) + "/" + script, portPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = RunChild(argv, {}, std::chrono::seconds(120), Streams::kTogether);
    stopBus();
    return r;
  }
  void stopBus() {
    runner_.stop();
    // A thread that was never started or is already joined is not joinable, so stopBus() may be
    // called again, as TearDown() does after runClient().
    if (thread_.joinable()) thread_.join();
  }
  static std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) {
      // Searching backwards from position 0 can match only at the start of the line. The prefix is
      // cut off, so frame|321|0|1|2| is returned as 321|0|1|2|.
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    }
    return out;
  }

  std::optional<std::string> python_;
  std::string portPath_;
  bench::Timeline timeline_;
  bench::CanBus bus_{timeline_, 125'000};
  std::optional<bench::PtyLink> link_;
  std::optional<bench::SlcanDevice> device_;
  AnsweringPeer peer_;
  bench::PacedRunner runner_{timeline_};
  std::thread thread_;
};

TEST_F(SlcanPtyTest, PythonCanSendsAFrameToANodeAndReadsTheNodesFrames) {
  const ChildResult r = runClient("python_can_roundtrip.py", {"4"});
  ASSERT_TRUE(r.finished) << "python-can client still running after 120 s:\n" << r.out;
  ASSERT_EQ(r.exitCode, 0) << r.out;

  ASSERT_EQ(peer_.received().size(), 1u) << r.out;
  EXPECT_EQ(peer_.received()[0], CanFrame::standard(0x123, {1, 2, 3})) << "the node got python-can's frame";
  EXPECT_EQ(bus_.deliveredFrom("slcan"), peer_.received()) << "sent once, no repeats";

  // The rows follow the order in which the peer queued its answers. The fields are identifier,
  // extended, remote, length and data, so the first row is 0x123 + 1 with the three bytes
  // reversed.
  const std::vector<std::string> expected = {
      "124|0|0|3|030201",
      "1ABCDEF0|1|0|8|0001020304050607",
      "321|0|1|2|",
      "1ABCDEF1|1|1|0|",
  };
  EXPECT_EQ(linesStarting(r.out, "frame|"), expected) << "python-can read the node's frames:\n" << r.out;
}

// One client types all the lines in order into one device, so each answer depends on those before:
// t1230 is refused because O comes later, and S5 because the channel is open by then.
TEST_F(SlcanPtyTest, BadLinesThroughThePortGetBelAndTheBusStaysQuiet) {
  const std::string overlong(40, '1');
  const ChildResult r = runClient("raw_lines.py", {"t1230", "S4", "X", "t" + overlong, "O", "t12G0",
                                                   "t1232AA", "t8000", "S5", "V", "N", "F", "C"});
  ASSERT_TRUE(r.finished) << "client still running after 120 s:\n" << r.out;
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Answers are shown as hexadecimal bytes: 0d is the carriage return that accepts, 07 the BEL
  // that refuses. 4630300d is F00 and a carriage return, so the bad lines have set no status flag.
  const std::vector<std::string> expected = {
      "t1230|07",  // a frame before O
      "S4|0d",
      "X|07",
      "t" + overlong + "|07",
      "O|0d",
      "t12G0|07",
      "t1232AA|07",
      "t8000|07",
      "S5|07",  // a bit-rate change while open
      "V|56313031300d",
      "N|4e534230310d",
      "F|4630300d",
      "C|0d",
  };
  EXPECT_EQ(linesStarting(r.out, "answer|"), expected) << r.out;
  EXPECT_TRUE(bus_.records().empty()) << "bad input reached the bus: " << bus_.records().size() << " records";
  EXPECT_TRUE(peer_.received().empty());
}

}  // namespace

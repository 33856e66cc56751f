// The update exchange over a SocketCAN interface. It needs a vcan interface,
// which only a kernel with the vcan module and the right to add links gives;
// elsewhere the tests say why they skip.
#include <gtest/gtest.h>
#include <linux/can.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_error.h"
#include "protocol/can_update.h"
#include "raw_frame.h"
#include "socketcan_channel.h"
#include "update_session.h"

namespace {

using canlink::Frame;

// Runs a shell command; its exit status and output.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose returns a wait status, not the bare exit code: on Linux an exit code of 1 comes back as
  // 256. The callers therefore only compare it with 0.
  const int status = ::pclose(pipe);
  return {status, output};
}

// A raw socket on the interface that plays the node: it acknowledges ping,
// download and data frames and records every frame it hears.
class VcanNode {
 public:
  // Looks up the interface index by name, binds the raw socket to it, and only then starts the
  // thread, so serve() never polls an unbound socket.
  explicit VcanNode(const std::string& name) {
    socket_ = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
    if (socket_ < 0 || ::ioctl(socket_, SIOCGIFINDEX, &request) != 0) throw std::runtime_error("node socket");
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = request.ifr_ifindex;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("node bind");
    }
    thread_ = std::thread([this] { serve(); });
  }
  // Joins before closing, so serve() cannot use the descriptor after it is closed. The wait is
  // short because poll gives up after 5 ms.
  ~VcanNode() {
    stopping_ = true;
    thread_.join();
    ::close(socket_);
  }

  // canId carries the CAN_EFF_FLAG and CAN_RTR_FLAG bits along with the id. data may hold at most
  // 8 bytes, since it is copied unchecked into the frame's fixed array. Both the test's thread and
  // serve() call this; each frame is a single write.
  void put(std::uint32_t canId, const std::vector<std::uint8_t>& data) {
    can_frame out{};
    out.can_id = canId;
    out.can_dlc = static_cast<std::uint8_t>(data.size());
    std::memcpy(out.data, data.data(), data.size());
    if (::write(socket_, &out, sizeof out) != static_cast<ssize_t>(sizeof out)) {
      throw std::runtime_error("node write");
    }
  }

  std::vector<std::string> heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  // A raw CAN socket does not get its own frames back by default, so what put() sends never shows
  // up in heard_ or triggers another answer.
  void serve() {
    while (!stopping_) {
      pollfd entry{socket_, POLLIN, 0};
      if (::poll(&entry, 1, 5) <= 0) continue;
      can_frame in{};
      if (::read(socket_, &in, sizeof in) != static_cast<ssize_t>(sizeof in)) continue;
      canlink::RawFrame raw;
      raw.canId = in.can_id;
      raw.length = in.can_dlc;
      std::memcpy(raw.data, in.data, sizeof raw.data);
      const std::optional<Frame> frame = canlink::FromRaw(raw);
      if (!frame) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the acknowledgement goes out, so once the PC side has an answer, the
        // frame it answers is already in heard().
        heard_.push_back(canlink::Describe(*frame));
      }
      if (frame->extended && (frame->id == UPDATE_MSG_PING || frame->id == UPDATE_MSG_DOWNLOAD ||
                              frame->id == UPDATE_MSG_SEND_DATA)) {
        // Noise first: neither may reach the PC side's socket.
        put(0x123, {0x00});
        put(CAN_EFF_FLAG | (UPDATE_MSG_ACK + 1), {0x00});
        // The real acknowledgement comes last, behind a standard frame and an extended one whose
        // id is one higher.
        put(CAN_EFF_FLAG | UPDATE_MSG_ACK, {0x00});
      }
    }
  }

  int socket_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> heard_;
};

class SocketCan : public ::testing::Test {
 protected:
  void SetUp() override {
    // Interface names hold at most 15 characters; six letters and up to five digits make 11.
    // Process 1234567 gets vcancl34567, which keeps test processes running side by side apart in
    // most cases.
    name_ = "vcancl" + std::to_string(::getpid() % 100000);
    const auto [status, output] = Shell("ip link add dev " + name_ + " type vcan");
    if (status != 0) {
      GTEST_SKIP() << "no vcan interface here: 'ip link add dev " << name_
                   << " type vcan' failed: " << output
                   << "(needs the vcan kernel module and the right to add network links)";
    }
    // Set before the link is brought up: TearDown also runs when the assertion below fails, and
    // must then still delete the interface.
    created_ = true;
    const auto [upStatus, upOutput] = Shell("ip link set up " + name_);
    ASSERT_EQ(upStatus, 0) << upOutput;
  }
  void TearDown() override {
    if (created_) Shell("ip link delete " + name_);
  }

  std::string name_;
  bool created_ = false;
};

TEST_F(SocketCan, WholeImageWithOnlyTheAcknowledgementsReceived) {
  // Bound before the session sends anything, so the first frame already has a listener.
  VcanNode node(name_);
  std::unique_ptr<canlink::SocketCanChannel> channel = canlink::SocketCanChannel::open(name_);
  // The node here is a thread of a loaded test machine, not firmware.
  canlink::UpdateSession session(*channel, canlink::UpdateTimeouts{std::chrono::milliseconds(1000)});
  // 20 bytes make two full data frames and one of 4 bytes, which covers the short last frame.
  std::vector<std::uint8_t> image(20);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0xA0 + i);
  session.update(image, 0x1000);

  // Let the reset reach the node before looking.
  for (int i = 0; i < 200 && node.heard().size() < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The download frame holds the address and the size, low byte first: 0x1000 is 00100000 and 20
  // is 14000000.
  EXPECT_EQ(node.heard(), (std::vector<std::string>{
                              "1F020000#", "1F020040#0010000014000000", "1F020080#A0A1A2A3A4A5A6A7",
                              "1F020080#A8A9AAABACADAEAF", "1F020080#B0B1B2B3", "1F0200C0#"}));
}

TEST_F(SocketCan, FiltersLetThroughTheAcknowledgementAndWhatTheCallerAsked) {
  VcanNode node(name_);
  std::unique_ptr<canlink::SocketCanChannel> channel =
      canlink::SocketCanChannel::open(name_, {canlink::ExactFilter(0x101, false)});
  // The channel is already open, so these frames wait in its socket until they are read. Each has
  // its own payload or none, so the result shows which got through. The misses are an id nobody
  // asked for, the id next to the acknowledgement, and a remote request with the acknowledgement's
  // own id.
  node.put(0x123, {1});
  node.put(0x101, {2});
  node.put(CAN_EFF_FLAG | (UPDATE_MSG_ACK + 1), {3});
  node.put(CAN_EFF_FLAG | CAN_RTR_FLAG | UPDATE_MSG_ACK, {});
  node.put(CAN_EFF_FLAG | UPDATE_MSG_ACK, {4});
  std::vector<std::string> got;
  // Ends at the first 200 ms without a frame, so a frame wrongly let through is collected as well
  // and spoils the comparison.
  while (std::optional<Frame> frame = channel->receive(std::chrono::milliseconds(200))) {
    got.push_back(canlink::Describe(*frame));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"101#02", "1F020100#04"}));
}

// The interface hands our own frames back once they have gone: that is the
// word that they left, never a frame heard.
TEST_F(SocketCan, ConfirmsThatItsOwnFramesLeftAndNeverHearsThem) {
  // The filter asks for 0x123, the id sent below, so it cannot be the filter that hides the
  // channel's own frame.
  std::unique_ptr<canlink::SocketCanChannel> channel =
      canlink::SocketCanChannel::open(name_, {canlink::ExactFilter(0x123, false)});
  EXPECT_EQ(channel->awaitDeparture(std::chrono::milliseconds(0)), canlink::Departure::kLeft)
      << "nothing sent yet";
  const std::uint8_t byte = 0x55;
  channel->send(Frame::make(0x123, false, &byte, 1));
  channel->send(Frame::make(UPDATE_MSG_RESET, true, nullptr, 0));
  // Two frames are outstanding here, one standard and one extended, and a single wait has to
  // account for both.
  EXPECT_EQ(channel->awaitDeparture(std::chrono::milliseconds(1000)), canlink::Departure::kLeft);
  EXPECT_FALSE(channel->receive(std::chrono::milliseconds(100)).has_value())
      << "its own frame came back as one heard";
}

// Uses no fixture, so it also runs where no vcan interface can be made. The name is short enough
// to be valid, which leaves the missing interface as the reason for the error.
TEST(SocketCanOpen, UnknownInterfaceIsAPortError) {
  try {
    canlink::SocketCanChannel::open("nosuchcan9");
    ADD_FAILURE() << "opened";
  } catch (const canlink::LinkError& error) {
    EXPECT_EQ(error.kind(), canlink::ErrorKind::kPort);
    EXPECT_NE(std::string(error.what()).find("nosuchcan9"), std::string::npos) << error.what();
  }
}

}  // namespace

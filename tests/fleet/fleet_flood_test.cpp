// The relay adapter and a node on a bus that a third board floods with
// frames of the highest priority, at the moments an update is most exposed:
// just before the select, in the middle of the image's data, and just after
// the last data answer. Whatever the adapter reports as done has reached the
// bus; whatever could not reach it is reported failed and never goes out
// later.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "imagefile/image.h"
#include "protocol/can_update.h"
#include "protocol/serial_protocol.h"
#include "relay_client.h"
#include "scripted_board.h"

using bench::CanFrame;
using bench::Picos;
using bench::picosFromMillis;
using bench::picosFromMicros;

namespace {

constexpr std::uint32_t kSelectId = 0x1F028000;
constexpr std::uint32_t kPulsarId = 1;

enum class Window { BeforeSelect, MidData, AfterLastData };

struct FloodCase {
  const char* name;
  Window window;
  Picos span;
  bool survives;  // short enough for the waiting frame to leave afterwards
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

// Standard identifier 0 wins every arbitration. Requests on eight objects in
// turn, every 200 us, keep one pending at all times: 100 % load.
void Flood(fleettest::ScriptedBoard& board, Picos from, Picos span) {
  const CanFrame frame = CanFrame::standard(0, {0, 0, 0, 0, 0, 0, 0, 0});
  unsigned object = 1;
  for (Picos t = std::max(from, board.now()); t < from + span; t += picosFromMicros(200)) {
    board.sendAt(t, object, frame);
    object = object % 8 + 1;
  }
}

class FloodTest : public ::testing::TestWithParam<FloodCase> {
 protected:
  FloodTest()
      : images_(bench::defaultImageFolder()),
        relay_(images_.relay()),
        node_(images_.node(1)),
        flooder_("flooder"),
        pc_(fleet_, *relay_) {
    image_ = imagefile::ReadImageFile(images_.folder() + "/pulsar_app.bin", 0x1000).bytes;
    relay_->isa().powerOn();
    node_->isa().powerOn();
    flooder_.startAt(0);
    fleet_.add(*relay_);
    fleet_.add(*node_);
    fleet_.add(flooder_);
    fleet_.runFor(picosFromMillis(100));
  }

  // Frames from the relay with this identifier since the start of frame `from`.
  std::size_t sent(std::uint32_t id, std::size_t from = 0) const {
    const std::vector<CanFrame> all = fleet_.bus().deliveredFrom("relay");
    return static_cast<std::size_t>(std::count_if(all.begin() + static_cast<long>(std::min(from, all.size())),
                                                  all.end(), [id](const CanFrame& f) { return f.id == id; }));
  }
  std::size_t sentSoFar() const { return fleet_.bus().deliveredFrom("relay").size(); }

  // Runs one command of the PC; a success must have put `frames` frames
  // with `id` on the bus by the time it is reported. A ping reported
  // unanswered (the step returns false) is a failure that is no error.
  bool command(const std::string& what, std::uint32_t id, std::size_t frames, const std::function<bool()>& step) {
    const std::size_t before = sentSoFar();
    try {
      if (!step()) return true;
    } catch (const bench::RelayError& e) {
      failed_ << " " << what << " (" << e.what() << ")";
      return false;
    }
    EXPECT_EQ(sent(id, before), frames) << "the " << what << " was reported done, but its frames are not on the bus";
    return true;
  }

  // A step whose success is told by not throwing.
  static std::function<bool()> Done(std::function<void()> step) {
    return [step] {
      step();
      return true;
    };
  }

  static std::size_t dataFrames(std::size_t bytes) {
    std::size_t frames = 0;
    for (std::size_t at = 0; at < bytes; at += SERIAL_SEND_DATA_MAX_BYTES) {
      frames += (std::min<std::size_t>(SERIAL_SEND_DATA_MAX_BYTES, bytes - at) + 7) / 8;
    }
    return frames;
  }

  // The update as imagepush drives it, the flood coming in at its window.
  // Stops at the first command reported failed; returns whether all passed.
  bool update(const FloodCase& c) {
    if (c.window == Window::BeforeSelect) Flood(flooder_, flooder_.now() + picosFromMicros(200), c.span);
    const std::size_t selectsBefore = sentSoFar();
    if (!command("select", kSelectId, 1, Done([&] { pc_.select(kSelectId, {2}); }))) {
      fleet_.runFor(c.span + picosFromMillis(300));
      EXPECT_EQ(sent(kSelectId, selectsBefore), 0u) << "a select reported failed went out later";
      return false;
    }
    bool answered = false;
    for (int i = 0; i < 40 && !answered; ++i) {
      if (!command("ping", UPDATE_MSG_PING, 1, [&] { return answered = pc_.ping(); })) return false;
      if (!answered) fleet_.runFor(picosFromMillis(100));
    }
    EXPECT_TRUE(answered) << "the updater never answered a ping";
    if (!command("download", UPDATE_MSG_DOWNLOAD, 1,
                 Done([&] { pc_.download(0x1000, static_cast<std::uint32_t>(image_.size())); }))) {
      return false;
    }
    // Mid-data: the flood starts inside a data packet of the image's second half.
    const std::size_t half = image_.size() / 2 / SERIAL_SEND_DATA_MAX_BYTES * SERIAL_SEND_DATA_MAX_BYTES;
    const std::vector<std::uint8_t> first(image_.begin(), image_.begin() + static_cast<long>(half));
    const std::vector<std::uint8_t> second(image_.begin() + static_cast<long>(half), image_.end());
    if (!command("first half of the data", UPDATE_MSG_SEND_DATA, dataFrames(first.size()),
                 Done([&] { pc_.sendImage(first); }))) {
      return false;
    }
    if (c.window == Window::MidData) Flood(flooder_, flooder_.now() + picosFromMillis(5), c.span);
    if (!command("second half of the data", UPDATE_MSG_SEND_DATA, dataFrames(second.size()),
                 Done([&] { pc_.sendImage(second); }))) {
      return false;
    }
    if (c.window == Window::AfterLastData) Flood(flooder_, flooder_.now(), c.span);
    const std::size_t resetsBefore = sentSoFar();
    if (!command("reset", UPDATE_MSG_RESET, 1, Done([&] { pc_.reset(); }))) {
      fleet_.runFor(c.span + picosFromMillis(300));
      EXPECT_EQ(sent(UPDATE_MSG_RESET, resetsBefore), 0u) << "a reset reported failed went out later";
      return false;
    }
    return true;
  }

  bool runsPulsar() const {
    for (const auto& r : fleet_.bus().records()) {
      if (r.sender == node_->name() && r.frame.id == kPulsarId && !r.frame.extended) return true;
    }
    return false;
  }

  bench::ChainImages images_;
  // The boards outlive the fleet.
  std::unique_ptr<bench::IsaFleetBoard> relay_;
  std::unique_ptr<bench::IsaFleetBoard> node_;
  fleettest::ScriptedBoard flooder_;
  bench::Fleet fleet_;
  bench::RelayClient pc_;
  std::vector<std::uint8_t> image_;
  std::ostringstream failed_;
};

TEST_P(FloodTest, EveryCommandReachesTheBusOrIsReportedFailed) {
  const FloodCase& c = GetParam();
  const bool done = update(c);
  if (c.survives) {
    EXPECT_TRUE(done) << "a flood shorter than the adapter's wait for the bus failed:" << failed_.str();
    fleet_.runFor(picosFromMillis(3500));
    EXPECT_TRUE(runsPulsar()) << "the node does not run the new image after its reset";
  } else {
    EXPECT_FALSE(done) << "a command went through a flood longer than the adapter's wait for the bus";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, FloodTest,
    ::testing::Values(FloodCase{"ShortBeforeSelect", Window::BeforeSelect, picosFromMillis(30), true},
                      FloodCase{"LongBeforeSelect", Window::BeforeSelect, picosFromMillis(400), false},
                      FloodCase{"ShortMidData", Window::MidData, picosFromMillis(30), true},
                      FloodCase{"LongMidData", Window::MidData, picosFromMillis(400), false},
                      FloodCase{"ShortAfterLastData", Window::AfterLastData, picosFromMillis(30), true},
                      FloodCase{"LongAfterLastData", Window::AfterLastData, picosFromMillis(400), false}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace

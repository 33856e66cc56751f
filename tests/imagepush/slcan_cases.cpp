/*
 * Describes runs of imagepush over an slcan adapter as a table of cases and checks each run
 * against a simulated node. CheckSlcanCase builds a new FakeUpdater, gives its node() callback to
 * the fake adapter, and starts the tool through the attach and run functions of the build under
 * test. When the tool has ended, the check compares its exit code and output, the commands the
 * adapter got, the frames on the bus, and the image and start flag left in the node. The callback
 * and the FakeUpdater share one State behind a mutex, so the node's side can be read after the
 * run.
 */
#include "slcan_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "exchange_cases.h"
#include "exit_codes.h"
#include "protocol/can_update.h"

namespace imagepush_test {

using canlink::Frame;
using canlink_test::AckFrame;
using canlink_test::NodeReply;
using test_support::ChildResult;

// Held by the FakeUpdater and by each callback node() has handed out; the mutex guards the fields
// that change as frames arrive.
struct FakeUpdater::State {
  UpdaterBehaviour behaviour;
  std::mutex mutex;
  bool selected = false;
  bool started = false;
  // The size given by the last accepted download. While it is empty, data frames are answered with
  // an overrun and a reset cannot start the image.
  std::optional<std::uint32_t> announced;
  canlink_test::Bytes image;
  std::size_t dataFrames = 0;
};

FakeUpdater::FakeUpdater(UpdaterBehaviour behaviour) : state_(std::make_shared<State>()) {
  state_->behaviour = behaviour;
}

// The callback captures its own shared pointer to the state, not `this`, so it stays valid even if
// the FakeUpdater is destroyed before the adapter.
canlink_test::Node FakeUpdater::node() const {
  const std::shared_ptr<State> state = state_;
  return [state](const Frame& frame, std::size_t) {
    // Held for the whole reaction, so image() and started() cannot see a frame half handled.
    std::lock_guard<std::mutex> lock(state->mutex);
    const UpdaterBehaviour& b = state->behaviour;
    NodeReply reply;
    if (!frame.extended || frame.remote) return reply;
    // Tested before the silence below, because a node that waits for its select must notice the
    // frame while it still answers nothing. The select itself gets no acknowledgement.
    if (frame.id == 0x1F028000 && frame.length >= 1 && frame.data[0] == 0x02) {
      state->selected = true;
      return reply;
    }
    // A started node runs its application and ignores update frames. That silence after the reset
    // is how the tool can tell that the node left its updater.
    if (b.silent || state->started || (b.waitsForSelect && !state->selected)) return reply;
    switch (frame.id) {
      case UPDATE_MSG_PING:
        reply.now.push_back(AckFrame({UPDATE_ACK_SUCCESS}));
        if (b.twin) reply.now.push_back(AckFrame({UPDATE_ACK_SUCCESS}));
        break;
      case UPDATE_MSG_DOWNLOAD:
        if (b.refuseDownload) {
          reply.now.push_back(AckFrame({*b.refuseDownload}));
          break;
        }
        // The size is little-endian in bytes 4 to 7: 64 bytes arrive as 40 00 00 00. An accepted
        // download also drops earlier data and restarts the frame count, so a repeated download
        // begins afresh.
        state->announced = static_cast<std::uint32_t>(frame.data[4] | frame.data[5] << 8 |
                                                      frame.data[6] << 16 | frame.data[7] << 24);
        state->image.clear();
        state->dataFrames = 0;
        reply.now.push_back(AckFrame({UPDATE_ACK_SUCCESS}));
        break;
      case UPDATE_MSG_SEND_DATA:
        // Counts the frame first, so numbering starts at 1. With silentFromDataFrame = 4, frames 1
        // to 3 are stored and answered, while frame 4 and those after it are neither. The default
        // SIZE_MAX is out of reach.
        if (++state->dataFrames >= b.silentFromDataFrame) break;
        // With 64 bytes announced, the eighth frame fits exactly (56 + 8), and a ninth would make
        // 72 and is refused without being stored.
        if (!state->announced || state->image.size() + frame.length > *state->announced) {
          reply.now.push_back(AckFrame({UPDATE_ACK_OVERRUN}));
          break;
        }
        state->image.insert(state->image.end(), frame.data.begin(),
                            frame.data.begin() + frame.length);
        reply.now.push_back(AckFrame({UPDATE_ACK_SUCCESS}));
        if (state->dataFrames == b.answeredTwiceDataFrame) {
          reply.now.push_back(AckFrame({UPDATE_ACK_SUCCESS}));
        }
        break;
      case UPDATE_MSG_RESET:
        // The reset is not acknowledged. An incomplete image, or staysAfterReset, leaves `started`
        // false, so the node goes on answering pings.
        state->started = !b.staysAfterReset && state->announced &&
                         state->image.size() == *state->announced;
        break;
      default:
        break;
    }
    return reply;
  };
}

canlink_test::Bytes FakeUpdater::image() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->image;
}

bool FakeUpdater::started() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->started;
}

std::ostream& operator<<(std::ostream& out, const SlcanCase& c) { return out << c.name; }

canlink_test::Bytes SlcanCaseImage() { return TestImage(64); }

std::vector<SlcanCase> SlcanCases() {
  using std::chrono::milliseconds;
  const std::string done =
      "Update done: 64 bytes written at 0x00001000 in 8 data frames, every one acknowledged";
  std::vector<SlcanCase> cases;
  cases.push_back({"WholeUpdate", {}, {}, {}, imagepush::kExitUpdated,
                   "Adapter {port}: slcan channel open at 125 kbit/s\nPing: the node answered\n"
                   "Download: 64 bytes at 0x00001000 accepted\n"});
  // The check searches for the message as one piece, so this line must follow the download line
  // directly. 8 of 64 bytes is 12.5 %, which the progress line shows as 10%.
  cases.back().message += "Data:  10% (8 of 64 bytes)\n";
  {
    // A plain adapter only says it took the reset frame; one that hands
    // back each frame it sent shows that the frame left.
    cases.push_back({"ResetTakenByAPlainAdapter", {}, {}, {}, imagepush::kExitUpdated,
                     "Reset: the adapter took the frame (it does not report frames leaving)"});
    canlink_test::AdapterOptions echoing;
    echoing.echoSent = true;
    cases.push_back({"ResetSeenLeavingAnEchoingAdapter", echoing, {}, {}, imagepush::kExitUpdated,
                     "Reset: sent, the node restarts\nStart: the node left its updater (no answer "
                     "to a ping after the reset)\n"});
  }
  // The last field replaces the default S4, so the check expects S6 as the adapter's second
  // command.
  cases.push_back({"OtherBitRate", {}, {}, {"--bitrate", "500000"}, imagepush::kExitUpdated,
                   "slcan channel open at 500 kbit/s", "S6"});
  // The lambda is called on the spot and yields a default behaviour with one field changed; later
  // cases use the same form.
  cases.push_back({"SelectsTheNodeFirst", {}, [] {
                     UpdaterBehaviour b;
                     b.waitsForSelect = true;
                     return b;
                   }(), {"--node", "2"}, imagepush::kExitUpdated,
                   "Select: frame ID 0x1F028000 Data: 0x02 sent\n"});
  {
    // Slower than the node's acknowledgement time-out: the wait for the
    // node starts once the adapter has taken the frame.
    canlink_test::AdapterOptions slow;
    // More than twice the 50 ms allowed for an acknowledgement, so the run would fail if that time
    // also covered the adapter's own answer.
    slow.answerDelay = milliseconds(120);
    cases.push_back({"SlowAdapter", slow, {}, {}, imagepush::kExitUpdated, done});
  }
  {
    canlink_test::AdapterOptions silent;
    silent.silent = true;
    cases.push_back({"AdapterSilent", silent, {}, {}, imagepush::kExitNoAnswer,
                     "no answer from the adapter on {port} to the close command (C) within 2000 ms"});
  }
  {
    canlink_test::AdapterOptions refusing;
    // BEL is the slcan answer for a refused command.
    refusing.sendAnswer = "\a";
    cases.push_back({"AdapterRefusesFrames", refusing, {}, {}, imagepush::kExitNotAcknowledged,
                     "update failed: ping: the adapter on {port} refused the frame 1F020000# (BEL) "
                     "on all 3 tries"});
  }
  {
    // Ping, download and five data frames go through; then nothing.
    canlink_test::AdapterOptions stops;
    // Five data frames carry bytes 0 to 39, so the sixth, with bytes 40 to 47, is the one named in
    // the error. The check still expects a closing C as the last command.
    stops.answerFrameCommands = 7;
    cases.push_back({"AdapterStopsMidImage", stops, {}, {}, imagepush::kExitNoAnswer,
                     "update failed: data frame 6 (image bytes 40 to 47 of 64): no answer from the "
                     "adapter on {port} to the frame 1F020080#"});
  }
  // The message stops at the open parenthesis, so the text after it is not compared.
  cases.push_back({"NoNodeAnswers", {}, [] {
                     UpdaterBehaviour b;
                     b.silent = true;
                     return b;
                   }(), {"--wait", "500"}, imagepush::kExitNoBootLoader,
                   "update failed: no boot loader answered a ping within 0.5 s ("});
  // Before a select, an updater that answers would take the image meant
  // for the selected node.
  cases.push_back({"NodeAlreadyInItsBootLoader", {}, {}, {"--node", "2"},
                   imagepush::kExitInBootLoader,
                   "update failed: a node on this bus is already in its boot loader"});
  cases.push_back({"TwoUpdatersAnswerOnePing", {}, [] {
                     UpdaterBehaviour b;
                     b.twin = true;
                     return b;
                   }(), {}, imagepush::kExitStatus,
                   "update failed: more than one boot loader answered the ping: several nodes on "
                   "this bus are in their boot loaders"});
  // Here the double answer must be reported in preference to the single-node error of the case
  // before last, although both are found by the ping ahead of the select.
  cases.push_back({"TwoUpdatersAnswerBeforeTheSelect", {}, [] {
                     UpdaterBehaviour b;
                     b.twin = true;
                     return b;
                   }(), {"--node", "2"}, imagepush::kExitStatus,
                   "update failed: more than one boot loader answered the ping sent before the "
                   "select"});
  cases.push_back({"NodeRefusesDownload", {}, [] {
                     UpdaterBehaviour b;
                     b.refuseDownload = UPDATE_ACK_BAD_RANGE;
                     return b;
                   }(), {}, imagepush::kExitStatus,
                   "update failed: download of 64 bytes to 0x00001000: the node refused the "
                   "download: the download is empty, not whole words, or outside the application "
                   "area (reason 0x02)"});
  cases.push_back({"NodeStopsAnswering", {}, [] {
                     UpdaterBehaviour b;
                     b.silentFromDataFrame = 4;
                     return b;
                   }(), {}, imagepush::kExitNoAnswer,
                   "update failed: data frame 4 (image bytes 24 to 31 of 64): no acknowledgement "
                   "within 50 ms: the node stopped answering"});
  // Its answer to the last frame follows the commit: silence there is no proof of failure.
  cases.push_back({"LastAnswerLost", {}, [] {
                     UpdaterBehaviour b;
                     // Frame 8 is the last one. The fake drops it and keeps 56 bytes, but the tool
                     // sees the same silence as after a lost answer, so its message must leave
                     // both open.
                     b.silentFromDataFrame = 8;
                     return b;
                   }(), {}, imagepush::kExitNoAnswer,
                   "update failed: data frame 8 (image bytes 56 to 63 of 64): no acknowledgement "
                   "within 50 ms: the node may have checked and committed the image and its answer "
                   "been lost, or it stopped answering; the image may have been committed. The "
                   "node stays in its boot loader: run imagepush without --select / --node again "
                   "to make sure"});
  cases.push_back({"NodeAnswersAFrameTwice", {}, [] {
                     UpdaterBehaviour b;
                     b.answeredTwiceDataFrame = 3;
                     return b;
                   }(), {}, imagepush::kExitStatus,
                   "update failed: data frame 3 (image bytes 16 to 23 of 64): an extra "
                   "acknowledgement"});
  // The node takes the whole image and the reset but still answers pings. This is the one failure
  // after which a reset on the bus is expected.
  cases.push_back({"NodeStaysInUpdater", {}, [] {
                     UpdaterBehaviour b;
                     b.staysAfterReset = true;
                     return b;
                   }(), {}, imagepush::kExitNotStarted,
                   "update failed: the node did not start the image"});
  return cases;
}

namespace {

// Replaces each occurrence. The port must not contain "{port}" itself, because every search starts
// again from the front and would not end.
std::string Substitute(std::string text, const std::string& port) {
  const std::string key = "{port}";
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), port);
  return text;
}

}  // namespace

// A failed ASSERT returns from this function only, so a caller looping over the cases has to test
// HasFatalFailure() to stop.
void CheckSlcanCase(const SlcanBuild& build, const SlcanCase& c, const std::string& imagePath) {
  SCOPED_TRACE(c.name);
  // Declared before the adapter, so it is also destroyed after it.
  FakeUpdater updater(c.node);
  canlink_test::FakeSlcanAdapter adapter(c.adapter, updater.node());
  const std::string port = build.attach(adapter);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--slcan", port, imagePath});
  const ChildResult result = build.run(args);
  ASSERT_TRUE(result.finished) << "imagepush still running at the limit:\n" << result.out;
  EXPECT_EQ(result.exitCode, c.exitCode) << "stdout:\n" << result.out << "stderr:\n" << result.err;
  // Success text goes to standard output and errors to standard error; looking in one stream also
  // checks that the message went to the right place.
  const std::string& where = c.exitCode == imagepush::kExitUpdated ? result.out : result.err;
  EXPECT_NE(where.find(Substitute(c.message, port)), std::string::npos)
      << "expected: " << Substitute(c.message, port) << "\nstdout:\n"
      << result.out << "stderr:\n"
      << result.err;

  const std::vector<std::string> commands = adapter.commands();
  // A silent adapter never answers the first C, so the set-up cannot get as far as the bit rate
  // and open commands.
  if (!c.adapter.silent) {
    // Three set-up commands and the closing C make four. The checks below index into the list, so
    // a shorter one must end the case here.
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
              (std::vector<std::string>{"C", c.bitRateCommand, "O"}))
        << "the adapter's set-up";
    EXPECT_EQ(commands.back(), "C") << "the channel is closed at the end";
  }
  const std::vector<Frame> frames = adapter.busFrames();
  const bool reset = std::any_of(frames.begin(), frames.end(), [](const Frame& frame) {
    return frame.id == static_cast<std::uint32_t>(UPDATE_MSG_RESET);
  });
  if (c.exitCode == imagepush::kExitUpdated) {
    EXPECT_EQ(Hex(updater.image()), Hex(SlcanCaseImage())) << "the node holds the image";
    EXPECT_TRUE(updater.started());
  } else {
    EXPECT_FALSE(updater.started());
    // Reads both ways: NotStarted requires a reset on the bus, and any other failure forbids one,
    // since a reset after a failed step could start an incomplete image.
    EXPECT_EQ(reset, c.exitCode == imagepush::kExitNotStarted)
        << "a failed step is never followed by the reset";
  }
}

}  // namespace imagepush_test

// The update exchange through an slcan adapter on a pseudo-terminal, with a
// fake adapter that plays the node's acknowledgements.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_slcan_adapter.h"
#include "link_error.h"
#include "protocol/can_update.h"
#include "slcan_channel.h"
#include "update_session.h"

namespace canlink_test {
namespace {

using canlink::ErrorKind;
using canlink::Frame;
using canlink::LinkError;

// Travels with its lowest byte first, so the download frame's data starts with 00100000.
constexpr std::uint32_t kAddress = 0x1000;

// Byte i is i * 7 + 3 modulo 256: 03, 0A, 11 and so on. As 7 is odd, the pattern repeats only
// after 256 bytes, so a data frame lost, repeated or swapped with a near neighbour changes the
// text that the tests compare.
Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// What the PC should put on the bus for a whole update.
std::vector<std::string> ExpectedBus(const Bytes& image, std::uint32_t address) {
  std::vector<std::string> frames{"1F020000#"};
  char download[48];
  // Address and size are four bytes each, lowest byte first. For 1002 bytes (0x3EA) at 0x1000 the
  // line is 1F020040#00100000EA030000.
  std::snprintf(download, sizeof download, "1F020040#%02X%02X%02X%02X%02X%02X%02X%02X",
                address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24,
                static_cast<unsigned>(image.size() & 0xFF), static_cast<unsigned>((image.size() >> 8) & 0xFF),
                static_cast<unsigned>((image.size() >> 16) & 0xFF), static_cast<unsigned>(image.size() >> 24));
  frames.push_back(download);
  for (std::size_t at = 0; at < image.size(); at += 8) {
    // The last frame takes what is left: with 1002 bytes the loop ends at 1000 with a size of 2.
    // Without the minimum the end iterator would run past the image.
    const std::size_t size = std::min<std::size_t>(8, image.size() - at);
    frames.push_back(canlink::Describe(ExtendedFrame(
        UPDATE_MSG_SEND_DATA, Bytes(image.begin() + static_cast<long>(at),
                                    image.begin() + static_cast<long>(at + size)))));
  }
  // The reset comes last and has no data. The tests compare whole lists, so a frame after it, or a
  // second reset, would fail them too.
  frames.push_back("1F0200C0#");
  return frames;
}

std::vector<std::string> Describe(const std::vector<Frame>& frames) {
  std::vector<std::string> text;
  for (const Frame& f : frames) text.push_back(canlink::Describe(f));
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Changed answers, by the index of the frame on the bus from 0: ping 0,
// download 1, data frame n at n + 1.
using Changes = std::map<std::size_t, NodeReply>;

// A node that acknowledges like AckingNode, except where `changes` say.
Node NodeWith(Changes changes) {
  // The map is copied into the closure, since the node is called long after this function has
  // returned. A change replaces the whole reply and is not merged with AckingNode's, so {0, {}}
  // means silence on frame 0. The key counts frames of every kind: a second ping moves the
  // download to 2 and data frame n to n + 2.
  return [changes](const Frame& frame, std::size_t at) {
    const auto change = changes.find(at);
    return change != changes.end() ? change->second : AckingNode(frame, at);
  };
}

// Each pair is (bytes done, bytes in the image), in the order the session reported them.
struct Progress {
  std::vector<std::pair<std::size_t, std::size_t>> calls;
};

// Opens the channel on the fake adapter and runs the update; the error, if
// any, with the channel closed afterwards.
std::optional<LinkError> RunUpdate(FakeSlcanAdapter& adapter, const Bytes& image,
                                   Progress* progress = nullptr,
                                   canlink::SlcanOptions options = {}) {
  try {
    std::unique_ptr<canlink::SlcanChannel> channel = canlink::SlcanChannel::open(adapter.device(), options);
    canlink::UpdateSession session(*channel);
    // The callback keeps the bare pointer, so the caller's Progress has to outlive the session.
    // With null no callback is set at all.
    if (progress) {
      session.onProgress([progress](std::size_t done, std::size_t total) {
        progress->calls.emplace_back(done, total);
      });
    }
    session.update(image, kAddress);
    // Reached only when the update succeeded. After an error it is the unique_ptr that destroys
    // the channel, before the handler runs.
    channel->close();
  } catch (const LinkError& error) {
    // Returns a copy, because the caught object does not outlive the handler. Only LinkError is
    // turned into a result; another exception, such as std::invalid_argument, passes through to
    // the test.
    return error;
  }
  return std::nullopt;
}

// ---- A whole image, through adapters of different habits ----

struct FlavourCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and made of
  // letters, digits or underscores.
  const char* name;
  AdapterOptions options;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const FlavourCase& c, std::ostream* os) { *os << c.name; }

class WholeImage : public ::testing::TestWithParam<FlavourCase> {};

// Runs the same 1002-byte update through each adapter habit and expects the same bus traffic, so
// confirmations, timestamps, echoes and delays must not change what the session sends or how it
// counts acknowledgements.
TEST_P(WholeImage, GoesOutFrameByFrameAndEveryAckCounts) {
  const Bytes image = Image(1002);  // 125 whole frames and one of 2 bytes
  FakeSlcanAdapter adapter(GetParam().options, AckingNode);
  Progress progress;
  const std::optional<LinkError> error = RunUpdate(adapter, image, &progress);
  ASSERT_FALSE(error) << error->what();

  EXPECT_EQ(Describe(adapter.busFrames()), ExpectedBus(image, kAddress));
  const std::vector<std::string> commands = adapter.commands();
  // Must hold before the next check, which takes an iterator three past the beginning.
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
            (std::vector<std::string>{"C", "S4", "O"}));
  EXPECT_EQ(commands.back(), "C") << "the channel is closed at the end";

  // One call for each data frame: 1002 / 8 gives 125 whole frames, and the 2 remaining bytes make
  // the 126th.
  ASSERT_EQ(progress.calls.size(), 126u);
  for (std::size_t i = 0; i < progress.calls.size(); ++i) {
    // Call 0 reports 8 bytes and call 124 reports 1000. Call 125 would give 1008, which the
    // minimum cuts to the true 1002.
    EXPECT_EQ(progress.calls[i].first, std::min<std::size_t>(8 * (i + 1), 1002)) << "call " << i;
    EXPECT_EQ(progress.calls[i].second, 1002u) << "call " << i;
  }
}

// Lets a case be written as a single expression that starts from the default options. It takes a
// plain function pointer, so the lambdas passed to it cannot capture anything.
AdapterOptions With(void (*change)(AdapterOptions&)) {
  AdapterOptions options;
  change(options);
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Slcan, WholeImage,
    ::testing::Values(
        FlavourCase{"PlainCr", {}},
        FlavourCase{"ConfirmsWithZ", With([](AdapterOptions& o) { o.sendAnswer = "z\r"; })},
        FlavourCase{"ConfirmsWithUpperZ", With([](AdapterOptions& o) { o.sendAnswer = "Z\r"; })},
        FlavourCase{"Timestamps", With([](AdapterOptions& o) { o.timestamps = true; })},
        FlavourCase{"FramesBeforeTheAnswer", With([](AdapterOptions& o) { o.framesBeforeAnswer = true; })},
        FlavourCase{"EchoesSentFrames", With([](AdapterOptions& o) { o.echoSent = true; })},
        // Tens of milliseconds for every answer.
        FlavourCase{"AnswersSlowly",
                    With([](AdapterOptions& o) { o.answerDelay = std::chrono::milliseconds(30); })}),
    [](const ::testing::TestParamInfo<FlavourCase>& info) { return std::string(info.param.name); });

TEST(SlcanExchange, BitRateComesFromTheOptions) {
  FakeSlcanAdapter adapter({}, AckingNode);
  canlink::SlcanOptions options;
  options.bitRate = 500000;
  { canlink::SlcanChannel::open(adapter.device(), options); }
  // The channel was a temporary, destroyed at the end of its statement. Nothing here calls
  // close(), so the final C in the list comes from that destruction.
  const std::vector<std::string> commands = adapter.commands();
  EXPECT_EQ(commands, (std::vector<std::string>{"C", "S6", "O", "C"}));
  // A rate that open() does not take is an error of the caller, hence std::invalid_argument and
  // not a LinkError.
  options.bitRate = 333000;
  EXPECT_THROW(canlink::SlcanChannel::open(adapter.device(), options), std::invalid_argument);
}

// ---- The node's answers ----

struct FailureCase {
  const char* name;
  // Keys are bus frame indexes; each value holds the frames sent at once and then those held back
  // until the next frame's answer.
  Changes changes;
  ErrorKind kind;
  const char* step;     // the start of the failed step's name
  const char* message;  // a part of the message
  // Compared as a whole with the error's own reason, so std::nullopt demands that the error
  // carries none.
  std::optional<std::uint8_t> reason;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class NodeAnswers : public ::testing::TestWithParam<FailureCase> {};

// Each case spoils one or more of the node's answers and checks four things about the error: its
// kind, the step it names, its text and its reason byte. The bus record then shows that the
// session sent no reset after the failure.
TEST_P(NodeAnswers, StopTheUpdateAtTheStepThatFailed) {
  const FailureCase& c = GetParam();
  const Bytes image = Image(64);  // 8 data frames, bus frames 2 to 9
  FakeSlcanAdapter adapter({}, NodeWith(c.changes));
  const std::optional<LinkError> error = RunUpdate(adapter, image);
  ASSERT_TRUE(error) << "the update went through";
  EXPECT_EQ(error->kind(), c.kind) << error->what();
  // rfind with position 0 can match only at the very start, so this is a prefix test. It lets a
  // case name just \"data frame 2\" and leave out the byte range.
  EXPECT_EQ(error->step().rfind(c.step, 0), 0u) << error->step();
  EXPECT_TRUE(Contains(error->what(), c.message)) << error->what();
  EXPECT_EQ(error->reason(), c.reason);
  const std::vector<Frame> bus = adapter.busFrames();
  // Guards the call to back() below, which is undefined on an empty vector.
  ASSERT_FALSE(bus.empty());
  EXPECT_NE(bus.back().id, static_cast<std::uint32_t>(UPDATE_MSG_RESET)) << "a failed update must not reset the node";
}

// Key n + 1 is data frame n, which holds image bytes 8 * (n - 1) to 8 * n - 1: key 5 is data frame
// 4 with bytes 24 to 31, and key 9 is data frame 8, the last of the 64 bytes. An empty reply is
// silence and ends in kNoAcknowledgement, while AckFrame({}) is an acknowledgement without a data
// byte and ends in kNotAcknowledged.
INSTANTIATE_TEST_SUITE_P(
    Slcan, NodeAnswers,
    ::testing::Values(
        FailureCase{"PingUnanswered", {{0, {}}}, ErrorKind::kNoAcknowledgement, "ping",
                    "is it in its boot loader", std::nullopt},
        FailureCase{"PingAnsweredEmpty", {{0, {{AckFrame({})}, {}}}}, ErrorKind::kNotAcknowledged, "ping",
                    "no data byte", std::nullopt},
        FailureCase{"DownloadOutsideTheArea", {{1, {{AckFrame({UPDATE_ACK_BAD_RANGE})}, {}}}},
                    ErrorKind::kNotAcknowledged, "download of 64 bytes to 0x00001000",
                    "outside the application area (reason 0x02)", UPDATE_ACK_BAD_RANGE},
        FailureCase{"DataOverrun", {{5, {{AckFrame({UPDATE_ACK_OVERRUN})}, {}}}}, ErrorKind::kNotAcknowledged,
                    "data frame 4 (image bytes 24 to 31 of 64)", "more data than the download announced",
                    UPDATE_ACK_OVERRUN},
        FailureCase{"ImageFailsItsCheck", {{9, {{AckFrame({UPDATE_ACK_BAD_IMAGE, 3})}, {}}}},
                    ErrorKind::kNotAcknowledged, "data frame 8 (image bytes 56 to 63 of 64)",
                    "did not take the end of the image: the complete image failed the node's check "
                    "(check result 3)",
                    UPDATE_ACK_BAD_IMAGE},
        FailureCase{"ImageWouldNeverStart", {{9, {{AckFrame({UPDATE_ACK_BAD_VECTORS})}, {}}}},
                    ErrorKind::kNotAcknowledged, "data frame 8 (image bytes 56 to 63 of 64)",
                    "stack pointer and reset vector would never start (reason 0x07)",
                    UPDATE_ACK_BAD_VECTORS},
        FailureCase{"UnknownReason", {{3, {{AckFrame({0x7E})}, {}}}}, ErrorKind::kNotAcknowledged,
                    "data frame 2", "reason 0x7E", 0x7E},
        // The node stops answering in the middle of the image.
        FailureCase{"StopsMidImage", {{6, {}}}, ErrorKind::kNoAcknowledgement,
                    "data frame 5 (image bytes 32 to 39 of 64)", "the node stopped answering", std::nullopt},
        // Other identifiers answer nothing.
        FailureCase{"OnlyAWrongIdentifier", {{3, {{ExtendedFrame(UPDATE_MSG_ACK + 1, {0x00}), Frame::make(0x100, false, nullptr, 0),
                      Frame::remoteRequest(UPDATE_MSG_ACK, true, 1)},
                     {}}}},
                    ErrorKind::kNoAcknowledgement, "data frame 2", "no acknowledgement within 50 ms",
                    std::nullopt},
        // Every acknowledgement belongs to one frame: the second one is noticed before
        // the next frame, whether it came at once or with the next frame's answer.
        FailureCase{"DuplicateAckAtOnce", {{3, {{AckFrame({0x00}), AckFrame({0x00})}, {}}}},
                    ErrorKind::kDuplicated, "data frame 2", "delivered twice on the bus", std::nullopt},
        FailureCase{"DuplicateAckLate", {{3, {{AckFrame({0x00})}, {AckFrame({0x00})}}}},
                    ErrorKind::kDuplicated, "data frame 3", "extra acknowledgement", std::nullopt},
        FailureCase{"DuplicateAckToTheLastFrame", {{9, {{AckFrame({0x00}), AckFrame({0x00})}, {}}}},
                    ErrorKind::kDuplicated, "data frame 8", "before the reset", std::nullopt},
        // The ping's second answer must not pass for the refused download's.
        FailureCase{"DuplicatePingAnswerMeetsARefusedDownload",
                    {{0, {{AckFrame({0x00})}, {AckFrame({0x00})}}}, {1, {{AckFrame({UPDATE_ACK_BAD_RANGE})}, {}}}},
                    ErrorKind::kDuplicated, "download", "extra acknowledgement", std::nullopt}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(SlcanExchange, WrongIdentifiersBeforeTheAckAreSkipped) {
  const Bytes image = Image(24);
  // Each of the first three frames misses the acknowledgement in its own way: an identifier one
  // too high, a standard frame with another identifier, and a remote request with the right
  // identifier. Only the fourth may count, and it must still be found behind them.
  NodeReply reply{{ExtendedFrame(UPDATE_MSG_ACK + 1, {0x01}), Frame::make(0x100, false, nullptr, 0),
                   Frame::remoteRequest(UPDATE_MSG_ACK, true, 1), AckFrame({0x00})},
                  {}};
  FakeSlcanAdapter adapter({}, NodeWith({{3, reply}}));
  const std::optional<LinkError> error = RunUpdate(adapter, image);
  ASSERT_FALSE(error) << error->what();
  EXPECT_EQ(Describe(adapter.busFrames()), ExpectedBus(image, kAddress));
}

// An acknowledgement is already waiting when the ping goes out, and the node stays silent on the
// ping itself. If the session took the waiting frame as its answer, the update would get past the
// ping.
TEST(SlcanExchange, LeftoverAckBeforeThePingIsNoAnswer) {
  AdapterOptions options;
  options.afterOpen = {AckFrame({0x00})};
  FakeSlcanAdapter adapter(options, NodeWith({{0, {}}}));
  const std::optional<LinkError> error = RunUpdate(adapter, Image(8));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::kNoAcknowledgement) << error->what();
  EXPECT_EQ(error->step(), "ping");
}

TEST(SlcanExchange, LateAnswerToATimedOutPingIsNoExtraOne) {
  // The first ping's answer comes only with the second ping's, as from a
  // boot loader that was still starting.
  FakeSlcanAdapter adapter({}, NodeWith({{0, {{}, {AckFrame({0x00})}}}}));
  std::unique_ptr<canlink::SlcanChannel> channel = canlink::SlcanChannel::open(adapter.device());
  canlink::UpdateSession session(*channel);
  // Frame 0 gets nothing in time. Its answer arrives with that of frame 1, so two acknowledgements
  // follow the second ping, and the steps after it must not report the surplus one as a duplicate.
  EXPECT_FALSE(session.tryPing());
  EXPECT_TRUE(session.tryPing());
  const Bytes image = Image(16);
  // The steps are called one by one because update() would begin with a ping of its own.
  session.download(kAddress, static_cast<std::uint32_t>(image.size()));
  session.sendData(image);
  session.reset();
  std::vector<std::string> expected = ExpectedBus(image, kAddress);
  // ExpectedBus lists one ping, but two went out here.
  expected.insert(expected.begin(), "1F020000#");
  EXPECT_EQ(Describe(adapter.busFrames()), expected);
}

// The counterpart of the test above: an unanswered ping may excuse one late acknowledgement around
// the next ping, but not a surplus one that comes after a data frame.
TEST(SlcanExchange, UnansweredPingDoesNotExcuseALaterDuplicate) {
  // No node answered the first ping; the second is answered; data frame 1
  // then reaches the node twice.
  FakeSlcanAdapter adapter({}, NodeWith({{0, {}}, {3, {{AckFrame({0x00}), AckFrame({0x00})}, {}}}}));
  std::unique_ptr<canlink::SlcanChannel> channel = canlink::SlcanChannel::open(adapter.device());
  canlink::UpdateSession session(*channel);
  EXPECT_FALSE(session.tryPing());
  // This ping is bus frame 1, which makes the download frame 2 and data frame 1 frame 3, the key
  // with the doubled acknowledgement.
  EXPECT_TRUE(session.tryPing());
  const Bytes image = Image(16);
  session.download(kAddress, static_cast<std::uint32_t>(image.size()));
  try {
    session.sendData(image);
    FAIL() << "the duplicate went unnoticed";
  } catch (const LinkError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::kDuplicated) << error.what();
    EXPECT_EQ(error.step(), "data frame 1 (image bytes 0 to 7 of 16)");
  }
}

// The node here answers nothing, so a select() that waited for an acknowledgement would fail.
TEST(SlcanExchange, SelectSendsOneExtendedFrameAndAwaitsNothing) {
  FakeSlcanAdapter adapter({}, [](const Frame&, std::size_t) { return NodeReply{}; });
  std::unique_ptr<canlink::SlcanChannel> channel = canlink::SlcanChannel::open(adapter.device());
  canlink::UpdateSession session(*channel);
  session.select(0x1F028000, {0x02});
  // The identifier would fit into 11 bits but still goes out as an extended frame, shown by the
  // eight digits of 00000123 in the expected list.
  session.select(0x123, {});
  // The first value beyond the 29 bits of an extended identifier, whose highest is 0x1FFFFFFF.
  EXPECT_THROW(session.select(0x20000000, {}), std::invalid_argument);
  // One byte more than a classic CAN frame holds. The list below also shows that neither rejected
  // call put a frame on the bus.
  EXPECT_THROW(session.select(0x123, Bytes(9, 0)), std::invalid_argument);
  EXPECT_EQ(Describe(adapter.busFrames()),
            (std::vector<std::string>{"1F028000#02", "00000123#"}));
}

// ---- The adapter's answers ----

TEST(SlcanExchange, AdapterThatGoesQuietMidImageNamesTheStep) {
  AdapterOptions options;
  options.answerFrameCommands = 5;  // ping, download, data frames 1 to 3
  FakeSlcanAdapter adapter(options, AckingNode);
  canlink::SlcanOptions slcan;
  // Bounds the wait for an adapter that will not answer again.
  slcan.answerTimeout = std::chrono::milliseconds(300);
  const std::optional<LinkError> error = RunUpdate(adapter, Image(64), nullptr, slcan);
  ASSERT_TRUE(error);
  // The silence has to be blamed on the adapter and not on the node, which would be
  // kNoAcknowledgement.
  EXPECT_EQ(error->kind(), ErrorKind::kAdapterSilent) << error->what();
  // Data frame 4 is the sixth frame command after ping, download and three data frames, so it is
  // the first beyond the five that get an answer.
  EXPECT_EQ(error->step(), "data frame 4 (image bytes 24 to 31 of 64)");
  EXPECT_TRUE(Contains(error->what(), "no answer from the adapter")) << error->what();
}

TEST(SlcanExchange, RefusedFrameGoesAgainUpToThreeTries) {
  AdapterOptions options;
  options.firstSendAnswers = {"\a", "\a", "\r"};  // the ping twice refused, then taken
  FakeSlcanAdapter adapter(options, AckingNode);
  const Bytes image = Image(16);
  ASSERT_FALSE(RunUpdate(adapter, image));
  // One ping is expected although three were attempted: a refused command does not reach the bus,
  // so the node sees a normal update.
  EXPECT_EQ(Describe(adapter.busFrames()), ExpectedBus(image, kAddress));

  AdapterOptions refusing;
  // Applies to each send, not just the first ones, so the tries run out.
  refusing.sendAnswer = "\a";
  FakeSlcanAdapter stubborn(refusing, AckingNode);
  const std::optional<LinkError> error = RunUpdate(stubborn, image);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::kAdapterRefused) << error->what();
  EXPECT_EQ(error->step(), "ping");
  const std::vector<std::string> commands = stubborn.commands();
  // The adapter records refused commands as well, which makes the tries countable. T marks an
  // extended frame, followed by eight identifier digits and the length 0.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "T1F0200000"), 3);
}

struct SetupCase {
  const char* name;
  AdapterOptions options;
  std::optional<ErrorKind> kind;  // nothing: the channel opens
  // Looked at only when an error is expected, so it stays empty for a channel that opens.
  const char* message;
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class ChannelSetUp : public ::testing::TestWithParam<SetupCase> {};

// Opens a channel and nothing more. The outcome depends on how the adapter answers the close,
// bit-rate and open commands, which are sent in that order.
TEST_P(ChannelSetUp, AnswersToTheSetUpCommands) {
  const SetupCase& c = GetParam();
  FakeSlcanAdapter adapter(c.options, AckingNode);
  canlink::SlcanOptions slcan;
  slcan.answerTimeout = std::chrono::milliseconds(300);
  try {
    canlink::SlcanChannel::open(adapter.device(), slcan);
    EXPECT_FALSE(c.kind) << "the channel opened";
  } catch (const LinkError& error) {
    // Has to stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(c.kind) << error.what();
    EXPECT_EQ(error.kind(), *c.kind) << error.what();
    EXPECT_TRUE(Contains(error.what(), c.message)) << error.what();
    // Steps belong to an update, and none has begun while the channel is being set up.
    EXPECT_TRUE(error.step().empty());
  }
}

// A bell refuses a command and an empty answer leaves it unanswered. That is the line between
// kPort and kAdapterSilent here; the silent adapter already fails at C, the first command sent.
INSTANTIATE_TEST_SUITE_P(
    Slcan, ChannelSetUp,
    ::testing::Values(
        // A channel that was closed already may refuse the close.
        SetupCase{"CloseRefused", With([](AdapterOptions& o) { o.setupAnswers['C'] = "\a"; }), std::nullopt, ""},
        SetupCase{"BitRateRefused", With([](AdapterOptions& o) { o.setupAnswers['S'] = "\a"; }),
                  ErrorKind::kPort, "refused the bit-rate command (S4, 125 kbit/s)"},
        SetupCase{"OpenRefused", With([](AdapterOptions& o) { o.setupAnswers['O'] = "\a"; }), ErrorKind::kPort,
                  "refused the open command (O)"},
        SetupCase{"Silent", With([](AdapterOptions& o) { o.silent = true; }), ErrorKind::kAdapterSilent,
                  "to the close command (C) within 300 ms"},
        SetupCase{"NoAnswerToOpen", With([](AdapterOptions& o) { o.setupAnswers['O'] = ""; }),
                  ErrorKind::kAdapterSilent, "to the open command (O)"}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

TEST(SlcanExchange, PortsThatDoNotOpen) {
  // Three ways to fail: a path that does not exist, a device that opens but is no terminal, and a
  // plain name that is no device path.
  for (const char* port : {"/nonexistent/tty", "/dev/null", "not-a-port"}) {
    try {
      canlink::SlcanChannel::open(port);
      ADD_FAILURE() << port << " opened";
    } catch (const LinkError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kPort) << port << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace canlink_test

// relaybox's arm image on the instruction-level board, driven as the PC tools
// drive it: their packets on UART0, answer bytes and status replies back,
// and a test node on the bus playing the node's updater.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chip/can.h"
#include "chip/scs.h"
#include "chip/uart.h"
#include "imagefile/elf.h"
#include "isa_bench.h"
#include "protocol/can_update.h"
#include "protocol/serial_protocol.h"

namespace {

using bench::CanFrame;
using bench::Picos;
using bench::picosFromMillis;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kUart0Line = 5;  // interrupt 21 as a line of the controller
// What `targetpick PORT 0x1F028000 0x02` writes.
const Bytes kTargetpickSelect = {0x08, 0xC9, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x02};

// The length byte counts itself and the checksum as well as the payload, and the checksum is the
// payload's sum modulo 256. The payload 26 1F 02 80 00 02 gives length 6 + 2 = 8 and sum 0xC9, the
// same bytes as kTargetpickSelect. The length must fit in one byte, so a payload may hold at most
// 253 bytes.
Bytes Packet(const Bytes& payload) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : payload) sum += b;
  Bytes packet{static_cast<std::uint8_t>(payload.size() + 2), static_cast<std::uint8_t>(sum)};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char text[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X ", b);
    out += text;
  }
  return out;
}

// Takes data whose size is known only at run time. It must fit the frame's data array, since the
// copy does not check.
CanFrame Extended(std::uint32_t id, const Bytes& data) {
  CanFrame f = CanFrame::extendedId(id);
  f.dlc = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.data.begin());
  return f;
}

std::string Describe(const std::vector<CanFrame>& frames) {
  std::string out;
  for (const CanFrame& f : frames) out += bench::describe(f) + " ";
  return out;
}

// The requests the simulated node answers. Select and reset frames are left out, so they never use
// up an entry of `replies`.
bool IsUpdateFrame(const CanFrame& f) {
  return f.extended && (f.id == UPDATE_MSG_PING || f.id == UPDATE_MSG_DOWNLOAD || f.id == UPDATE_MSG_SEND_DATA);
}

// Steps of 3 modulo 256 repeat no value within 256 bytes, so swapped or repeated chunks show up in
// a comparison.
Bytes SendData(std::size_t count) {
  Bytes payload{SERIAL_CMD_SEND_DATA};
  for (std::size_t i = 0; i < count; ++i) payload.push_back(static_cast<std::uint8_t>(i * 3 + 1));
  return payload;
}

// Starts at index 1 because the command byte does not go onto the bus. SendData(19) would make
// frames of 8, 8 and 3 bytes; `frames` cuts the list where a refusal should stop the adapter.
std::vector<CanFrame> DataFrames(const Bytes& payload, std::size_t frames) {
  std::vector<CanFrame> out;
  for (std::size_t at = 1; at < payload.size() && out.size() < frames; at += 8) {
    const std::size_t end = std::min(payload.size(), at + 8);
    out.push_back(Extended(UPDATE_MSG_SEND_DATA, Bytes(payload.begin() + static_cast<long>(at),
                                                       payload.begin() + static_cast<long>(end))));
  }
  return out;
}

// After the command come 0x1000 and 0x2000, most significant byte first.
const Bytes kDownload = {SERIAL_CMD_DOWNLOAD, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00};
// The same two words with the least significant byte first: the adapter has to reverse each one.
const CanFrame kDownloadFrame = Extended(UPDATE_MSG_DOWNLOAD, {0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00});

// The adapter image on a 125 kbit/s bus; the test is the PC on UART0 and the
// node on the bus.
class IsaAdapter : public ::testing::Test {
 protected:
  // The node's byte 0 for each update frame in turn (0 beyond the list);
  // none: the node stays silent.
  std::optional<Bytes> replies = Bytes{};
  // The update frame (counted from 0) that the node answers twice, as it
  // does when the bus delivered that frame twice.
  std::optional<std::size_t> answeredTwice;

  void SetUp() override {
    const imagefile::ElfContents elf = imagefile::ReadElfFile(isatest::image("relaybox.elf"));
    stateAddress_ = elf.symbols.at("eUartState");
    b_.bus.onFrame([this](const bench::BusRecord& r) {
      if (r.sender != isatest::kBoardNode || r.outcome != bench::FrameOutcome::Delivered || !IsUpdateFrame(r.frame) ||
          !replies) {
        return;
      }
      const std::uint8_t code = answered_ < replies->size() ? (*replies)[answered_] : 0;
      b_.bus.send(Extended(UPDATE_MSG_ACK, {code}));
      if (answeredTwice == answered_) b_.bus.send(Extended(UPDATE_MSG_ACK, {code}));
      ++answered_;
    });
    b_.start({"relaybox.elf"});
    awaitLinks();
  }

  void awaitLinks() {
    bench::Tm4c123& chip = b_.board.chip();
    ASSERT_TRUE(b_.board.runUntil([&chip] { return chip.scs().enabled(kUart0Line) && !chip.can0().inInit(); },
                                  picosFromMillis(50)))
        << "the adapter never brought up UART0 and CAN0";
  }

  // Power cut and back: the adapter starts afresh with its links up.
  void restart() {
    b_.board.powerOff();
    b_.board.runFor(picosFromMillis(1));
    b_.board.powerOn();
    awaitLinks();
  }

  // Runs until `gap` after the end of the last byte sent: the PC pauses.
  void pause(Picos gap) { b_.board.runUntil(lastByteEnd_ + gap); }

  bench::Uart& uart() { return b_.board.chip().uart0(); }

  // Starts after the previous bytes have left the line, even if the board's clock is not there
  // yet, so two calls in a row do not overlap.
  void send(const Bytes& bytes) {
    const Picos begin = std::max(b_.board.now(), lastByteEnd_);
    uart().sendToChip(bytes, begin);
    // A character is 10 bits: start, 8 data and stop. The + 1 makes up for the truncating
    // division; at 115200 baud it turns 86805555 ps into 86805556.
    lastByteEnd_ = begin + static_cast<Picos>(bytes.size()) * (bench::kPicosPerSecond * 10 / uart().baud() + 1);
  }

  Bytes fromAdapter() {
    Bytes out;
    for (const bench::Uart::LineByte& c : uart().transmitted()) out.push_back(c.value);
    return out;
  }

  // `count` is a total over everything transmitted so far, so callers add the size they noted
  // before sending.
  bool runUntilFromAdapter(std::size_t count, Picos limit) {
    bench::Uart& u = uart();
    return b_.board.runUntil([&u, count] { return u.transmitted().size() >= count; }, limit);
  }

  // Sends raw packet bytes and returns the answer byte, which must leave
  // within 1 ms of the packet's last byte (the PC waits about 11 ms).
  std::optional<std::uint8_t> exchangeBytes(const Bytes& packet) {
    // Noted before sending, so that this index is the first byte sent in answer.
    const std::size_t before = uart().transmitted().size();
    send(packet);
    const Picos lastByte = lastByteEnd_;
    if (!runUntilFromAdapter(before + 1, picosFromMillis(40))) return std::nullopt;
    const bench::Uart::LineByte& answer = uart().transmitted()[before];
    EXPECT_LT(answer.end, lastByte + picosFromMillis(1)) << "answer to " << Hex(packet) << " came late";
    return answer.value;
  }
  std::optional<std::uint8_t> exchange(const Bytes& payload) { return exchangeBytes(Packet(payload)); }

  // Lets the main program finish the packet it holds and hand the buffer back.
  void settle() {
    // A zero in the first byte of the firmware's eUartState marks the buffer as free again.
    bench::Sram& sram = b_.board.chip().sram();
    const std::uint32_t at = stateAddress_;
    ASSERT_TRUE(b_.board.runUntil([&sram, at] { return *sram.at(at) == 0; }, picosFromMillis(500)))
        << "the main program never handed the buffer back";
    // Gives a stray byte or frame time to appear before the caller compares the output.
    b_.board.runFor(picosFromMillis(2));
  }

  // A get-status exchange as the PC makes it: packet, answer byte, status
  // reply, the PC's answer to that. Returns the status reply and the time
  // its first byte began.
  Bytes status(Picos* replyStart = nullptr) {
    const std::size_t before = uart().transmitted().size();
    send(Packet({SERIAL_CMD_GET_STATUS}));
    // Four bytes: the answer byte, then a reply of length, checksum and status. With a single
    // payload byte the checksum equals the status, hence {0x03, status, status}.
    if (!runUntilFromAdapter(before + 4, picosFromMillis(500))) {
      // ASSERT macros need a void function, so the failure is recorded here and an empty reply
      // returned.
      ADD_FAILURE() << "no status reply; the adapter sent " << Hex(fromAdapter());
      return {};
    }
    const Bytes all = fromAdapter();
    EXPECT_EQ(all[before], SERIAL_ACK) << "answer to the get-status packet";
    if (replyStart != nullptr) *replyStart = uart().transmitted()[before + 1].start;
    // A bare byte, without the length and checksum of a packet.
    send({SERIAL_ACK});
    settle();
    EXPECT_EQ(uart().rxFifoCount(), 0u) << "the PC's answer to the status reply is read";
    return Bytes(all.begin() + static_cast<long>(before) + 1, all.end());
  }

  std::vector<CanFrame> framesFromAdapter() const { return b_.bus.deliveredFrom(isatest::kBoardNode); }
  // Searches from the newest record back. The pointer refers to the bus's own list, so use it
  // before the board runs on and adds records.
  const bench::BusRecord* lastNodeAnswer() const {
    const std::vector<bench::BusRecord>& all = b_.bus.records();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->sender == bench::CanBus::kTestNode && it->outcome == bench::FrameOutcome::Delivered) return &*it;
    }
    return nullptr;
  }

  isatest::IsaBench b_;

 private:
  std::uint32_t stateAddress_ = 0;
  // Counts answered frames over the whole test and is not reset when `replies` changes.
  std::size_t answered_ = 0;
  Picos lastByteEnd_ = 0;
};

// `packet` is the complete raw packet, `frames` what the adapter should put on the bus, and
// `status` what it should report afterwards.
struct CommandCase {
  const char* name;
  Bytes packet;
  std::optional<Bytes> replies;
  std::vector<CanFrame> frames;
  std::uint8_t status;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class IsaAdapterCommandTest : public IsaAdapter, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(IsaAdapterCommandTest, RelaysAndReportsTheResult) {
  const CommandCase& c = GetParam();
  replies = c.replies;
  // The answer byte is the same for refused commands too; only the later status tells the result.
  EXPECT_EQ(exchangeBytes(c.packet), std::optional<std::uint8_t>(SERIAL_ACK));
  settle();
  EXPECT_EQ(Hex(fromAdapter()), Hex({SERIAL_ACK})) << "nothing but the answer byte before a status request";
  EXPECT_EQ(Describe(framesFromAdapter()), Describe(c.frames));
  EXPECT_EQ(Hex(status()), Hex({0x03, c.status, c.status}));
}

const Bytes kSelectPayload = {SERIAL_CMD_SELECT, 0x1F, 0x02, 0x80, 0x00, 0x02};

// SelectTooLong carries nine data bytes, one more than a CAN frame holds. In
// SendDataSecondChunkRefused, 19 bytes need three frames but the third must not follow the
// refusal. Select and reset succeed with a silent node, while an unanswered ping reports no
// acknowledgement.
INSTANTIATE_TEST_SUITE_P(
    Isa, IsaAdapterCommandTest,
    ::testing::Values(
        CommandCase{"TargetpickSelect", kTargetpickSelect, std::nullopt, {Extended(0x1F028000, {0x02})},
                    SERIAL_STATUS_SUCCESS},
        CommandCase{"SelectTooLong", Packet({SERIAL_CMD_SELECT, 0x1F, 0x02, 0x80, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
                    std::nullopt, {}, SERIAL_STATUS_INVALID_CMD},
        CommandCase{"PingAcknowledged", Packet({SERIAL_CMD_PING}), Bytes{}, {Extended(UPDATE_MSG_PING, {})},
                    SERIAL_STATUS_SUCCESS},
        CommandCase{"PingRefused", Packet({SERIAL_CMD_PING}), Bytes{0x01}, {Extended(UPDATE_MSG_PING, {})},
                    SERIAL_STATUS_NO_ACK},
        CommandCase{"PingUnanswered", Packet({SERIAL_CMD_PING}), std::nullopt, {Extended(UPDATE_MSG_PING, {})},
                    SERIAL_STATUS_NO_ACK},
        CommandCase{"Download", Packet(kDownload), Bytes{}, {kDownloadFrame}, SERIAL_STATUS_SUCCESS},
        CommandCase{"DownloadTooShort", Packet(Bytes(kDownload.begin(), kDownload.end() - 1)), Bytes{}, {},
                    SERIAL_STATUS_INVALID_CMD},
        CommandCase{"SendDataSecondChunkRefused", Packet(SendData(19)), Bytes{0x00, 0x01}, DataFrames(SendData(19), 2),
                    SERIAL_STATUS_NO_ACK},
        CommandCase{"Reset", Packet({SERIAL_CMD_RESET}), std::nullopt, {Extended(UPDATE_MSG_RESET, {})},
                    SERIAL_STATUS_SUCCESS},
        CommandCase{"UnknownCommand", Packet({0x7E, 0x01}), std::nullopt, {}, SERIAL_STATUS_UNKNOWN_CMD}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The exchange the update tool makes, each step followed at once by a status
// request: the status reply of a ping, download or data packet leaves only
// after the node's acknowledgement frame has ended on the bus.
TEST_F(IsaAdapter, UpdateSequenceAsThePcDrivesIt) {
  const Bytes data = SendData(SERIAL_SEND_DATA_MAX_BYTES);
  struct Step {
    Bytes payload;
    bool awaitsNode;
  };
  const std::vector<Step> steps = {
      {kSelectPayload, false}, {{SERIAL_CMD_PING}, true}, {kDownload, true}, {data, true}, {{SERIAL_CMD_RESET}, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(Hex(Bytes(step.payload.begin(), step.payload.begin() + std::min<long>(6, step.payload.size()))));
    EXPECT_EQ(exchange(step.payload), std::optional<std::uint8_t>(SERIAL_ACK));
    Picos replyStart = 0;
    // No settle() comes before this request, so it can reach the adapter while the command is
    // still in progress.
    EXPECT_EQ(Hex(status(&replyStart)), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS}));
    if (step.awaitsNode) {
      const bench::BusRecord* ack = lastNodeAnswer();
      ASSERT_NE(ack, nullptr) << "the node never answered";
      EXPECT_GT(replyStart, ack->end) << "status reply before the node's acknowledgement";
    }
  }
  std::vector<CanFrame> expected = {Extended(0x1F028000, {0x02}), Extended(UPDATE_MSG_PING, {}), kDownloadFrame};
  // The one-byte packet length leaves at most 255 - 3 = 252 data bytes, which fit in 32 frames, so
  // this limit cuts nothing off.
  for (const CanFrame& f : DataFrames(data, 32)) expected.push_back(f);
  expected.push_back(Extended(UPDATE_MSG_RESET, {}));
  EXPECT_EQ(Describe(framesFromAdapter()), Describe(expected));
  EXPECT_FALSE(uart().receiveOverrun());
}

// ---- What a PC gets from the adapter when the bus, the line or the adapter misbehave ----

// A restarted adapter has finished nothing: whatever step of an update it
// went down in, a status request afterwards never answers success.
struct RestartCase {
  const char* name;
  std::size_t stepsDone;  // steps of the update, each with its status exchange
  bool packetPending;     // then one more packet, its relaying cut off after `cutAfter`
  Picos cutAfter;
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class IsaAdapterRestartTest : public IsaAdapter, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(IsaAdapterRestartTest, AStatusRequestAfterARestartNeverAnswersSuccess) {
  const RestartCase& c = GetParam();
  const Bytes data = SendData(SERIAL_SEND_DATA_MAX_BYTES);
  const std::vector<Bytes> steps = {kSelectPayload, {SERIAL_CMD_PING}, kDownload, data, data, {SERIAL_CMD_RESET}};
  for (std::size_t i = 0; i < c.stepsDone; ++i) {
    ASSERT_EQ(exchange(steps[i]), std::optional<std::uint8_t>(SERIAL_ACK));
    ASSERT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS})) << "step " << i;
  }
  if (c.packetPending) {
    ASSERT_EQ(exchange(steps[c.stepsDone]), std::optional<std::uint8_t>(SERIAL_ACK));
    b_.board.runFor(c.cutAfter);
  }
  restart();
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_NONE, SERIAL_STATUS_NONE}));
}

INSTANTIATE_TEST_SUITE_P(
    Isa, IsaAdapterRestartTest,
    ::testing::Values(RestartCase{"AtPowerOn", 0, false, 0}, RestartCase{"AfterTheSelect", 1, false, 0},
                      RestartCase{"WhileAwaitingThePingsAnswer", 1, true, bench::picosFromMicros(200)},
                      RestartCase{"InTheMiddleOfADataPacket", 3, true, picosFromMillis(15)},
                      RestartCase{"AfterADataPacketBeforeItsStatus", 4, true, picosFromMillis(200)},
                      RestartCase{"AfterTheReset", 6, false, 0}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A PC may write one packet in pieces, with pauses between them of a timer
// tick, a USB frame of a virtual machine or a serial bridge's latency.
TEST_F(IsaAdapter, APacketWrittenInPiecesWithPausesIsRelayed) {
  const Bytes packet = Packet(kSelectPayload);
  for (double gapMs : {3.5, 5.0, 16.0, 20.0, 90.0}) {
    SCOPED_TRACE(std::to_string(gapMs) + " ms between writes");
    const std::size_t answers = uart().transmitted().size();
    const std::size_t frames = framesFromAdapter().size();
    const Picos gap = static_cast<Picos>(gapMs * 1e9);
    send(Bytes(packet.begin(), packet.begin() + 1));
    pause(gap);
    send(Bytes(packet.begin() + 1, packet.begin() + 4));
    pause(gap);
    send(Bytes(packet.begin() + 4, packet.end()));
    ASSERT_TRUE(runUntilFromAdapter(answers + 1, picosFromMillis(5))) << "no answer";
    EXPECT_EQ(fromAdapter()[answers], SERIAL_ACK);
    settle();
    ASSERT_EQ(framesFromAdapter().size(), frames + 1) << "the select frame did not go out";
    EXPECT_EQ(bench::describe(framesFromAdapter().back()), bench::describe(Extended(0x1F028000, {0x02})));
  }
}

// A sender killed mid-packet, or a stray byte, still leaves the adapter in
// step for the next packet once the line has been quiet a while.
TEST_F(IsaAdapter, AfterAnUnfinishedPacketAndAQuietLineTheNextPacketIsRelayed) {
  const Bytes killed = Packet(SendData(200));
  for (const Bytes& leftover : {Bytes{0x41}, Bytes(killed.begin(), killed.begin() + 90)}) {
    SCOPED_TRACE(Hex(Bytes(leftover.begin(), leftover.begin() + 1)));
    const std::size_t frames = framesFromAdapter().size();
    send(leftover);
    pause(picosFromMillis(300));
    EXPECT_EQ(exchange(kSelectPayload), std::optional<std::uint8_t>(SERIAL_ACK));
    settle();
    EXPECT_EQ(framesFromAdapter().size(), frames + 1) << "the select frame did not go out";
  }
}

// The PC's answer to a status reply comes half a second late: it is taken as
// that answer, not as the size byte of the packet after it.
TEST_F(IsaAdapter, ALateAnswerToAStatusReplyDoesNotSwallowTheNextPacket) {
  const std::size_t before = uart().transmitted().size();
  send(Packet({SERIAL_CMD_GET_STATUS}));
  ASSERT_TRUE(runUntilFromAdapter(before + 4, picosFromMillis(50)));
  pause(picosFromMillis(500));
  send({SERIAL_ACK});
  pause(picosFromMillis(1));
  EXPECT_EQ(exchange(kSelectPayload), std::optional<std::uint8_t>(SERIAL_ACK));
  settle();
  EXPECT_EQ(Describe(framesFromAdapter()), Describe({Extended(0x1F028000, {0x02})}));
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS}));
}

// An acknowledgement nobody asked for, before a data packet, is dropped when
// the first chunk is armed; only a second answer between two chunks of one
// packet, which can only be a duplicate, fails that packet. Either way the
// packet after it is relayed.
TEST_F(IsaAdapter, AStrayAcknowledgementBeforeADataPacketIsDropped) {
  const Bytes data = SendData(19);
  EXPECT_EQ(exchange(kDownload), std::optional<std::uint8_t>(SERIAL_ACK));
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS}));
  // Object 1 is still set up for the download's answer when this one comes.
  b_.bus.send(Extended(UPDATE_MSG_ACK, {0x00}));
  b_.board.runFor(picosFromMillis(5));
  EXPECT_EQ(exchange(data), std::optional<std::uint8_t>(SERIAL_ACK));
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS}));
  std::vector<CanFrame> expected = {kDownloadFrame};
  for (const CanFrame& f : DataFrames(data, 3)) expected.push_back(f);
  EXPECT_EQ(Describe(framesFromAdapter()), Describe(expected));
}

TEST_F(IsaAdapter, AChunkAnsweredTwiceFailsItsPacketButNotTheNext) {
  const Bytes data = SendData(19);
  answeredTwice = 0;
  EXPECT_EQ(exchange(data), std::optional<std::uint8_t>(SERIAL_ACK));
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_NO_ACK, SERIAL_STATUS_NO_ACK}));
  const std::size_t frames = framesFromAdapter().size();
  EXPECT_LT(frames, 3u) << "the packet went on after the duplicate answer";
  EXPECT_EQ(exchange(data), std::optional<std::uint8_t>(SERIAL_ACK));
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS}));
  EXPECT_EQ(framesFromAdapter().size(), frames + 3);
}

}  // namespace

// The whole adapter: packets from the PC on UART0, frames on the bus,
// answers from the node, status replies, and a stream of garbage.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "adapter_bench.h"
#include "chip/rom_table.h"
#include "chip/uart.h"
#include "protocol/can_update.h"
#include "protocol/serial_protocol.h"
#include "relay_serial.h"

namespace relaytest {
namespace {

using bench::picosFromMillis;
using Bytes = std::vector<std::uint8_t>;

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { bench.startAdapter(); }

  // Sends one packet and returns the adapter's answer byte, checking that it
  // leaves within 1 ms of the packet's last byte.
  std::optional<std::uint8_t> exchange(const Bytes& payload) {
    const std::size_t before = bench.fromAdapter().size();
    bench.sendPacket(payload);
    const Picos lastByte = bench.lastByteEnd();
    if (!bench.runUntilFromAdapter(before + 1, picosFromMillis(40))) {
      return std::nullopt;
    }
    const bench::Uart::LineByte& answer = bench.board().chip().uart0().transmitted()[before];
    EXPECT_LT(answer.end, lastByte + picosFromMillis(1)) << "answer to " << Hex(payload) << " came late";
    return answer.value;
  }

  // Lets the main program finish the packet it holds and hand the buffer back.
  void settle() {
    ASSERT_TRUE(bench.board().runUntil([] { return eUartState == waiting; }, picosFromMillis(500)))
        << "the main program never handed the buffer back";
    bench.board().runFor(picosFromMillis(2));
  }

  // A get-status exchange as the PC makes it: packet, acknowledgement, status
  // reply, the PC's answer to it. Returns the status reply.
  Bytes status() {
    const std::size_t before = bench.fromAdapter().size();
    bench.sendPacket({SERIAL_CMD_GET_STATUS});
    if (!bench.runUntilFromAdapter(before + 4, picosFromMillis(500))) {
      ADD_FAILURE() << "no status reply; the adapter sent " << Hex(bench.fromAdapter());
      return {};
    }
    const Bytes all = bench.fromAdapter();
    EXPECT_EQ(all[before], SERIAL_ACK) << "answer to the get-status packet";
    bench.send({SERIAL_ACK});
    settle();
    EXPECT_EQ(bench.board().chip().uart0().rxFifoCount(), 0u) << "the PC's answer to the status reply is read";
    return Bytes(all.begin() + static_cast<long>(before) + 1, all.end());
  }

  AdapterBench bench;
};

// ---- Every command, end to end ----

struct CommandCase {
  const char* name;
  Bytes payload;
  std::optional<std::vector<std::uint8_t>> replies;  // node's byte 0 per update frame (0 beyond); none: silent
  std::vector<CanFrame> frames;
  std::uint8_t status;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTest : public AdapterTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, RelaysAndReportsTheResult) {
  const CommandCase& c = GetParam();
  std::size_t answered = 0;
  // Called for the adapter's frames in turn; nullopt means that the node stays silent. With
  // replies {0x00, 0x01} the first frame is accepted, the second is refused, and further ones
  // would get 0.
  bench.setNode([&](const CanFrame&) -> std::optional<CanFrame> {
    if (!c.replies) {
      return std::nullopt;
    }
    const std::uint8_t code = answered < c.replies->size() ? (*c.replies)[answered] : 0;
    ++answered;
    return AckFrame({code});
  });

  // The answer byte confirms the checksum, not the command: the unknown and malformed commands in
  // the table are acknowledged too, and their failure shows up in the status reply.
  EXPECT_EQ(exchange(c.payload), std::optional<std::uint8_t>(SERIAL_ACK));
  settle();
  EXPECT_EQ(Hex(bench.fromAdapter()), Hex({SERIAL_ACK})) << "nothing but the answer byte before a status request";
  EXPECT_EQ(Describe(bench.framesFromAdapter()), Describe(c.frames));
  EXPECT_EQ(Hex(status()), Hex({0x03, c.status, c.status}));
}

// The command byte followed by count data bytes 1, 4, 7 and so on. Steps of 3 modulo 256 give no
// value twice for the counts used here, so swapped or lost bytes are visible.
Bytes SendData(std::size_t count) {
  Bytes payload{SERIAL_CMD_SEND_DATA};
  for (std::size_t i = 0; i < count; ++i) {
    payload.push_back(static_cast<std::uint8_t>(i * 3 + 1));
  }
  return payload;
}

// Cuts the data behind the command byte into frames of up to eight bytes. SendData(19) gives 8 + 8
// + 3, and SendData(252) gives 31 full frames and one of 4. The limit on frames describes a
// transfer that stops early, such as 2 of 3 after a refusal.
std::vector<CanFrame> DataFrames(const Bytes& payload, std::size_t frames) {
  std::vector<CanFrame> out;
  for (std::size_t offset = 1; offset < payload.size() && out.size() < frames; offset += 8) {
    const std::size_t end = std::min(payload.size(), offset + 8);
    out.push_back(ExtendedFrame(UPDATE_MSG_SEND_DATA, Bytes(payload.begin() + offset, payload.begin() + end)));
  }
  return out;
}

// Two four-byte words follow the command, most significant byte first. The frame expected on the
// bus carries them least significant byte first, so 00 00 10 00 becomes 00 10 00 00.
const Bytes kDownload = {SERIAL_CMD_DOWNLOAD, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00};
// An empty list makes the node answer code 0 to each frame, whereas nullopt in the same field
// makes it silent.
const std::vector<std::uint8_t> kAllAcknowledged = {};

// A refusal and silence both end in SERIAL_STATUS_NO_ACK. Reset and the select commands succeed
// with a silent node, so they must not wait for an acknowledgement. A select needs four identifier
// bytes, most significant first (1F 02 80 00 is 0x1F028000), and takes up to eight data bytes;
// three identifier bytes or nine data bytes are refused without a frame. Send-data with no data
// succeeds and sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Adapter, CommandTest,
    ::testing::Values(
        CommandCase{"PingAcknowledged", {SERIAL_CMD_PING}, kAllAcknowledged, {ExtendedFrame(UPDATE_MSG_PING, {})},
                    SERIAL_STATUS_SUCCESS},
        CommandCase{"PingRefused", {SERIAL_CMD_PING}, Bytes{0x01}, {ExtendedFrame(UPDATE_MSG_PING, {})},
                    SERIAL_STATUS_NO_ACK},
        CommandCase{"PingUnanswered", {SERIAL_CMD_PING}, std::nullopt, {ExtendedFrame(UPDATE_MSG_PING, {})},
                    SERIAL_STATUS_NO_ACK},
        CommandCase{"Download", kDownload, kAllAcknowledged,
                    {ExtendedFrame(UPDATE_MSG_DOWNLOAD, {0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00})},
                    SERIAL_STATUS_SUCCESS},
        CommandCase{"DownloadRefused", kDownload, Bytes{0x02},
                    {ExtendedFrame(UPDATE_MSG_DOWNLOAD, {0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00})},
                    SERIAL_STATUS_NO_ACK},
        CommandCase{"DownloadTooShort", Bytes(kDownload.begin(), kDownload.end() - 1), kAllAcknowledged, {},
                    SERIAL_STATUS_INVALID_CMD},
        CommandCase{"SendData", SendData(19), kAllAcknowledged, DataFrames(SendData(19), 3), SERIAL_STATUS_SUCCESS},
        CommandCase{"SendDataLargest", SendData(252), kAllAcknowledged, DataFrames(SendData(252), 32),
                    SERIAL_STATUS_SUCCESS},
        CommandCase{"SendDataSecondChunkRefused", SendData(19), Bytes{0x00, 0x01}, DataFrames(SendData(19), 2),
                    SERIAL_STATUS_NO_ACK},
        CommandCase{"SendDataEmpty", SendData(0), kAllAcknowledged, {}, SERIAL_STATUS_SUCCESS},
        CommandCase{"Reset", {SERIAL_CMD_RESET}, std::nullopt, {ExtendedFrame(UPDATE_MSG_RESET, {})},
                    SERIAL_STATUS_SUCCESS},
        CommandCase{"Select", {SERIAL_CMD_SELECT, 0x1F, 0x02, 0x80, 0x00, 0x02}, std::nullopt,
                    {ExtendedFrame(0x1F028000, {0x02})}, SERIAL_STATUS_SUCCESS},
        CommandCase{"SelectEightBytes", {SERIAL_CMD_SELECT, 0x1F, 0x02, 0x80, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
                    std::nullopt, {ExtendedFrame(0x1F028000, {1, 2, 3, 4, 5, 6, 7, 8})}, SERIAL_STATUS_SUCCESS},
        CommandCase{"SelectTooShort", {SERIAL_CMD_SELECT, 0x1F, 0x02, 0x80}, std::nullopt, {},
                    SERIAL_STATUS_INVALID_CMD},
        CommandCase{"SelectTooLong", {SERIAL_CMD_SELECT, 0x1F, 0x02, 0x80, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                    std::nullopt, {}, SERIAL_STATUS_INVALID_CMD},
        CommandCase{"UnknownCommand", {0x7E, 0x01}, std::nullopt, {}, SERIAL_STATUS_UNKNOWN_CMD}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, StatusStartsAsNoneCompletedAndAStatusRequestLeavesItAlone) {
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_NONE, SERIAL_STATUS_NONE}));
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_NONE, SERIAL_STATUS_NONE}));
  EXPECT_EQ(exchange({0x7E}), std::optional<std::uint8_t>(SERIAL_ACK));
  settle();
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_UNKNOWN_CMD, SERIAL_STATUS_UNKNOWN_CMD}));
  EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_UNKNOWN_CMD, SERIAL_STATUS_UNKNOWN_CMD}));
}

TEST_F(AdapterTest, UpdateSequenceAsThePcDrivesIt) {
  bench.setNodeAcknowledging();
  const Bytes data = SendData(20);
  const std::vector<Bytes> sequence = {
      {SERIAL_CMD_SELECT, 0x1F, 0x02, 0x80, 0x00, 0x02}, {SERIAL_CMD_PING}, kDownload, data, {SERIAL_CMD_RESET}};
  for (const Bytes& payload : sequence) {
    SCOPED_TRACE(Hex(payload));
    EXPECT_EQ(exchange(payload), std::optional<std::uint8_t>(SERIAL_ACK));
    // The PC asks for the status at once, while the adapter may still relay.
    EXPECT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS}));
  }
  std::vector<CanFrame> expected = {ExtendedFrame(0x1F028000, {0x02}), ExtendedFrame(UPDATE_MSG_PING, {}),
                                    ExtendedFrame(UPDATE_MSG_DOWNLOAD, {0, 0x10, 0, 0, 0, 0x20, 0, 0})};
  // Twenty data bytes make three frames, 8 + 8 + 4.
  for (const CanFrame& f : DataFrames(data, 3)) {
    expected.push_back(f);
  }
  expected.push_back(ExtendedFrame(UPDATE_MSG_RESET, {}));
  EXPECT_EQ(Describe(bench.framesFromAdapter()), Describe(expected));
}

TEST_F(AdapterTest, SelfUpdateRequestHandsTheAdapterToTheRomLoader) {
  bench.send({0x08, 0x22, 0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
  bench.board().runFor(picosFromMillis(20));
  EXPECT_EQ(Hex(bench.fromAdapter()), Hex({SERIAL_ACK}));
  EXPECT_EQ(bench.board().halted(), std::string(bench::RomTable::kSerialLoaderReason));
  EXPECT_TRUE(bench.bus().records().empty());
}

// ---- Garbage on the line ----

// The receive state machine as the PC sees it from outside, used to build a
// stream in which no packet passes its checksum by chance.
class ReceiverModel {
 public:
  enum class Event { None, Nak, Ack };

  // Takes one byte and reports an event only when that byte completes a packet. Bytes of 0, 1 and
  // 2 are skipped while no packet is open, as the adapter skips them.
  Event feed(std::uint8_t byte) {
    if (!receiving_) {
      if (byte > 2) {
        receiving_ = true;
        size_ = byte;
        stored_.clear();
      }
      return Event::None;
    }
    stored_.push_back(byte);
    // The size counts its own byte, which is not stored, so a packet of size 8 is complete with
    // seven stored bytes.
    if (stored_.size() < size_ - 1u) {
      return Event::None;
    }
    receiving_ = false;
    std::uint32_t sum = 0;
    // Starts at 1 because stored_[0] is the checksum. The smallest size is 3, so there is at least
    // one payload byte to add.
    for (std::size_t i = 1; i < stored_.size(); ++i) {
      sum += stored_[i];
    }
    return (sum & 0xFF) == stored_[0] ? Event::Ack : Event::Nak;
  }
  bool receiving() const { return receiving_; }

 private:
  bool receiving_ = false;
  unsigned size_ = 0;
  Bytes stored_;
};

// Appends bytes to a stream of garbage, changing any byte that would make a
// packet pass (the last byte of a packet is a payload byte, so +1 breaks the
// sum). Counts the refusals the adapter owes.
class GarbageStream {
 public:
  void append(std::uint8_t byte) {
    // The byte is tried on a copy first, because feeding the real model would already have closed
    // the packet. The changed byte then goes through the real model and is counted as a refusal;
    // 0xFF turning into 0x00 also moves the sum by one modulo 256.
    ReceiverModel trial = model_;
    if (trial.feed(byte) == ReceiverModel::Event::Ack) {
      byte = static_cast<std::uint8_t>(byte + 1);
    }
    if (model_.feed(byte) == ReceiverModel::Event::Nak) {
      ++naks_;
    }
    bytes_.push_back(byte);
  }
  void append(const Bytes& bytes) {
    for (std::uint8_t b : bytes) {
      append(b);
    }
  }
  bool midPacket() const { return model_.receiving(); }
  // Empties the byte list but leaves the model's state alone, so a packet left open would carry on
  // into the next append.
  Bytes take() {
    Bytes out;
    out.swap(bytes_);
    return out;
  }
  std::size_t takeNaks() {
    const std::size_t n = naks_;
    naks_ = 0;
    return n;
  }

 private:
  ReceiverModel model_;
  Bytes bytes_;
  std::size_t naks_ = 0;
};

TEST_F(AdapterTest, GarbageIsRefusedAndTheNextGoodPacketIsRelayed) {
  // Under the address sanitizer this also shows that no size byte makes the
  // receiver store past g_ui8UartBuffer.
  std::mt19937 random(20240611);
  auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  auto randomByte = [&] { return static_cast<std::uint8_t>(uniform(0, 255)); };
  auto randomSelect = [&] {
    Bytes payload{SERIAL_CMD_SELECT, static_cast<std::uint8_t>(uniform(0, 0x1F)), randomByte(), randomByte(),
                  randomByte()};
    const int data = uniform(0, 8);
    for (int i = 0; i < data; ++i) {
      payload.push_back(randomByte());
    }
    return payload;
  };

  GarbageStream garbage;
  std::vector<CanFrame> relayed;
  std::size_t totalBytes = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int piece = uniform(1, 4); piece > 0; --piece) {
      switch (uniform(0, 3)) {
        case 0:  // random bytes
          for (int n = uniform(1, 40); n > 0; --n) {
            garbage.append(randomByte());
          }
          break;
        case 1: {  // a packet cut short
          const Bytes packet = Packet(randomSelect());
          garbage.append(Bytes(packet.begin(), packet.begin() + uniform(1, static_cast<int>(packet.size()) - 1)));
          break;
        }
        case 2: {  // a packet with a wrong checksum
          Bytes packet = Packet(randomSelect());
          packet[1] = static_cast<std::uint8_t>(packet[1] + uniform(1, 255));
          garbage.append(packet);
          break;
        }
        default:  // a long packet's size byte and some of it
          garbage.append(static_cast<std::uint8_t>(uniform(200, 255)));
          for (int n = uniform(0, 60); n > 0; --n) {
            garbage.append(randomByte());
          }
          break;
      }
    }
    // The PC sends filler until whatever packet is open has been refused.
    while (garbage.midPacket()) {
      garbage.append(randomByte());
    }
    const std::size_t naks = garbage.takeNaks();
    Bytes stream = garbage.take();
    const Bytes select = randomSelect();
    const Bytes good = Packet(select);
    stream.insert(stream.end(), good.begin(), good.end());
    totalBytes += stream.size();

    const std::size_t before = bench.fromAdapter().size();
    bench.send(stream);
    ASSERT_TRUE(bench.runUntilFromAdapter(before + naks + 1, picosFromMillis(200)))
        << "expected " << naks << " refusals and one acknowledgement; got "
        << Hex(Bytes(bench.fromAdapter().begin() + static_cast<long>(before), bench.fromAdapter().end()));
    settle();
    Bytes expected(naks, SERIAL_NAK);
    expected.push_back(SERIAL_ACK);
    const Bytes all = bench.fromAdapter();
    EXPECT_EQ(Hex(Bytes(all.begin() + static_cast<long>(before), all.end())), Hex(expected));

    std::uint32_t id = 0;
    for (int i = 1; i <= 4; ++i) {
      id = (id << 8) | select[static_cast<std::size_t>(i)];
    }
    relayed.push_back(ExtendedFrame(id, Bytes(select.begin() + 5, select.end())));
    ASSERT_EQ(Describe(bench.framesFromAdapter()), Describe(relayed)) << "only the good packets are relayed";
    ASSERT_EQ(Hex(status()), Hex({0x03, SERIAL_STATUS_SUCCESS, SERIAL_STATUS_SUCCESS}));
  }
  EXPECT_FALSE(bench.board().chip().uart0().receiveOverrun()) << "the stream must not outrun the receiver";
  std::cout << "garbage test sent " << totalBytes << " bytes" << std::endl;
}

// ---- The adapter never goes deaf ----

namespace deaf {

// Payload only: exchange() passes it to sendPacket, which puts the size and checksum bytes in
// front.
const Bytes kSelect = {SERIAL_CMD_SELECT, 0x1F, 0x02, 0x80, 0x00, 0x02};

// count must not exceed the length of bytes, or the range would run past its end.
Bytes FirstBytes(const Bytes& bytes, std::size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count)); }

// Longer than the adapter's longest wait, for the PC's answer to a status
// reply (2 s), and than the gap that ends an unfinished packet.
const Picos kQuietEnd = bench::picosFromMillis(2500);

// What a PC may leave on the line before it falls silent.
struct LeftoverCase {
  const char* name;
  Bytes bytes;
  bool statusExchange;  // a get-status packet first, whose reply the PC never answers
};
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class LeftoverTest : public AdapterTest, public ::testing::WithParamInterface<LeftoverCase> {};

// After whatever a PC left behind and a pause such as a new run of a tool
// makes, the next valid packet is answered and relayed at once.
TEST_P(LeftoverTest, TheNextValidPacketIsRelayedAtOnce) {
  const LeftoverCase& c = GetParam();
  if (c.statusExchange) {
    bench.sendPacket({SERIAL_CMD_GET_STATUS});
    ASSERT_TRUE(bench.runUntilFromAdapter(4, picosFromMillis(50)));
    EXPECT_EQ(Hex(bench.fromAdapter()), Hex({SERIAL_ACK, 0x03, SERIAL_STATUS_NONE, SERIAL_STATUS_NONE}));
  }
  bench.send(c.bytes);
  bench.board().runFor(kQuietEnd);
  const std::size_t framesBefore = bench.framesFromAdapter().size();

  EXPECT_EQ(exchange(kSelect), std::optional<std::uint8_t>(SERIAL_ACK)) << "answered within 1 ms";
  bench.board().runFor(picosFromMillis(5));
  const std::vector<CanFrame> frames = bench.framesFromAdapter();
  ASSERT_EQ(frames.size(), framesBefore + 1);
  EXPECT_EQ(bench::describe(frames.back()), bench::describe(ExtendedFrame(0x1F028000, {0x02})));
}

// As size bytes, 0x41 leaves the receiver short of 64 more bytes and 0xFF short of 254.
// SendData(200) makes a packet of 203 bytes, of which 90 are sent.
INSTANTIATE_TEST_SUITE_P(
    Adapter, LeftoverTest,
    ::testing::Values(LeftoverCase{"StrayByte", {0x41}, false}, LeftoverCase{"StrayLargestSize", {0xFF}, false},
                      // A sender killed in the middle of a packet.
                      LeftoverCase{"KilledMidPacket", FirstBytes(Packet(SendData(200)), 90), false},
                      LeftoverCase{"KilledBeforeAnsweringAStatusReply", {}, true},
                      LeftoverCase{"KilledAfterAStatusReplyMidPacket", {0x0A, 0x55, SERIAL_CMD_SEND_DATA, 1, 2}, true}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, AfterRandomBytesAndAPauseTheNextValidPacketIsRelayedAtOnce) {
  std::mt19937 random(20261221);
  Bytes noise(200000);
  for (std::uint8_t& b : noise) {
    b = static_cast<std::uint8_t>(random());
  }
  bench.send(noise);
  ASSERT_TRUE(bench.board().runUntil([&] { return bench.board().now() >= bench.lastByteEnd(); },
                                   bench::picosFromSeconds(30)));
  // Whatever the noise started (an acknowledgement wait, a status reply) ends.
  bench.board().runFor(kQuietEnd);
  ASSERT_FALSE(bench.board().halted().has_value()) << *bench.board().halted();
  const std::size_t framesBefore = bench.framesFromAdapter().size();

  EXPECT_EQ(exchange(kSelect), std::optional<std::uint8_t>(SERIAL_ACK)) << "answered within 1 ms";
  bench.board().runFor(picosFromMillis(5));
  const std::vector<CanFrame> frames = bench.framesFromAdapter();
  ASSERT_EQ(frames.size(), framesBefore + 1);
  EXPECT_EQ(bench::describe(frames.back()), bench::describe(ExtendedFrame(0x1F028000, {0x02})));
}

}  // namespace deaf

}  // namespace
}  // namespace relaytest

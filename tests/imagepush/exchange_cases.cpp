#include "exchange_cases.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "exit_codes.h"
#include "protocol/serial_protocol.h"

namespace imagepush_test {
namespace {

using Reaction = FakeAdapter::Reaction;
using Answer = FakeAdapter::Reaction::Answer;

const Bytes kPing{0x03, 0x20, 0x20};
const Bytes kGetStatus{0x03, 0x23, 0x23};
const Bytes kReset{0x03, 0x25, 0x25};
const Bytes kAck{0xCC};
const Bytes kAckAndSuccess{0xCC, 0x03, 0x40, 0x40};

}  // namespace

std::string Hex(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", b);
    text += cell;
  }
  return text.empty() ? "(nothing)" : text;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes TestImage(std::size_t size) {
  Bytes image(size);
  std::uint32_t state = 0x12345678;
  for (std::uint8_t& b : image) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return image;
}

Bytes DataPacket(const Bytes& image, std::size_t from, std::size_t count) {
  Bytes packet{static_cast<std::uint8_t>(count + 3), 0, SERIAL_CMD_SEND_DATA};
  unsigned sum = SERIAL_CMD_SEND_DATA;
  for (std::size_t i = from; i < from + count; ++i) {
    packet.push_back(image[i]);
    sum += image[i];
  }
  packet[1] = static_cast<std::uint8_t>(sum);
  return packet;
}

GoodExchange GoodExchangeOf1000Bytes() {
  GoodExchange good;
  good.image = TestImage(1000);  // data packets of 252, 252, 252 and 244 bytes
  const Bytes& image = good.image;
  // Download: address 0x1000 and size 1000 (0x3E8), big-endian.
  const Bytes download{0x0B, 0x1C, 0x21, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03, 0xE8};
  const Bytes status = Cat({kGetStatus, kAck});  // the request, then the PC's answer to the reply
  good.fromPc = Cat({kPing, status, download, status, DataPacket(image, 0, 252), status,
                     DataPacket(image, 252, 252), status, DataPacket(image, 504, 252), status,
                     DataPacket(image, 756, 244), status, kReset});
  for (int i = 0; i < 6; ++i) good.toPc = Cat({good.toPc, kAck, kAckAndSuccess});
  good.toPc = Cat({good.toPc, kAck});
  good.progressLines = {
      "Ping: the node answered",
      "Download: 1000 bytes at 0x00001000 accepted",
      "Data:  20% (252 of 1000 bytes)",
      "Data:  50% (504 of 1000 bytes)",
      "Data:  70% (756 of 1000 bytes)",
      "Data: 100% (1000 of 1000 bytes)",
      "Reset: sent, the node restarts",
      "Update done: 1000 bytes written at 0x00001000 in 4 data packets, every one acknowledged",
  };
  return good;
}

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// Packet numbers of the exchange of an 8-byte image: 1 ping, 2 status,
// 3 download, 4 status, 5 data, 6 status, 7 reset.
std::vector<FaultCase> FaultCases() {
  Reaction nak;
  nak.answer = Answer::kNak;
  Reaction silent;
  silent.answer = Answer::kSilent;
  Reaction stray;
  stray.strayAnswer = 0x5A;
  Reaction noAck;
  noAck.status = SERIAL_STATUS_NO_ACK;
  Reaction unknownStatus;
  unknownStatus.status = 0x45;
  Reaction badReply;
  badReply.reply = Bytes{0x03, 0x40, 0x41};
  Reaction wrongSize;
  wrongSize.reply = Bytes{0x04, 0x40, 0x40};
  Reaction noReply;
  noReply.reply = Bytes{};
  const std::uint8_t A = SERIAL_ACK, N = SERIAL_NAK;
  const Bytes whole{0x20, 0x23, 0x21, 0x23, 0x24, 0x23, 0x25};
  using namespace imagepush;

  return {
      {"NakThenRetry",
       {{1, nak}},
       kExitUpdated,
       "Again: the adapter NAKed the ping packet; try 2 of 3",
       Cat({{0x20}, whole}),
       {A, A, A}},
      {"NakOnEveryTry",
       {{3, nak}, {4, nak}, {5, nak}},
       kExitNotAcknowledged,
       "the download packet was answered NAK (bad checksum) on all 3 tries",
       {0x20, 0x23, 0x21, 0x21, 0x21},
       {A}},
      {"NoAnswerByte",
       {{3, silent}},
       kExitNoAnswer,
       "no answer byte to the download packet within 2000 ms",
       {0x20, 0x23, 0x21},
       {A}},
      {"StrayAnswerIsNotResent",
       {{1, stray}},
       kExitNotAcknowledged,
       "the ping packet was answered 0x5A, neither ACK (0xCC) nor NAK (0x33)",
       {0x20},
       {}},
      {"NodeRefusesDownload",
       {{3, noAck}},
       kExitStatus,
       "reports SERIAL_STATUS_NO_ACK (0x44) after the download: the node refused the download",
       {0x20, 0x23, 0x21, 0x23},
       {A, A}},
      {"NodeRefusesLastData",
       {{5, noAck}},
       kExitStatus,
       "SERIAL_STATUS_NO_ACK (0x44) after data packet 1 of 1 (image bytes 0 to 7)",
       {0x20, 0x23, 0x21, 0x23, 0x24, 0x23},
       {A, A, A}},
      {"UnknownStatus",
       {{1, unknownStatus}},
       kExitStatus,
       "the adapter reports unknown status 0x45 after the ping",
       {0x20, 0x23},
       {A}},
      {"BadReplyChecksumOnce",
       {{2, badReply}},
       kExitUpdated,
       "Again: the status reply after the ping failed its check (03 40 41); try 2 of 3",
       {0x20, 0x23, 0x23, 0x21, 0x23, 0x24, 0x23, 0x25},
       {N, A, A, A}},
      {"BadReplyOnEveryTry",
       {{2, badReply}, {3, wrongSize}, {4, badReply}},
       kExitBadStatusReply,
       "the status reply after the ping failed its check on all 3 tries (last: 03 40 41)",
       {0x20, 0x23, 0x23, 0x23},
       {N, N, N}},
      {"NoStatusReply",
       {{2, noReply}},
       kExitNoAnswer,
       "no status reply after the ping within 5000 ms (got 0 of 3 bytes)",
       {0x20, 0x23},
       {}},
  };
}

void CheckFaultRun(const FaultCase& c, const RunResult& result,
                   const FakeAdapter::Transcript& line) {
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;

  Bytes commands;
  for (const Bytes& packet : line.packets) commands.push_back(packet[SERIAL_PACKET_PAYLOAD_OFFSET]);
  EXPECT_EQ(Hex(commands), Hex(c.commands)) << "line: " << Hex(line.fromPc);
  EXPECT_EQ(Hex(line.replyAnswers), Hex(c.replyAnswers));

  const bool updated = c.exitCode == imagepush::kExitUpdated;
  const std::string& told = updated ? result.out : result.err;
  EXPECT_NE(told.find(c.message), std::string::npos) << told;
  // A failed update never reads as a finished one.
  EXPECT_EQ(result.out.find("Update done") != std::string::npos, updated) << result.out;
  EXPECT_EQ(result.out.find("Reset: sent") != std::string::npos, updated) << result.out;
}

}  // namespace imagepush_test

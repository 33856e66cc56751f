// The adapter's CAN side on the chip model and a bus, with the test playing
// the update node: select frames, the self-update entry, the update frames
// and the bounded acknowledgement waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <iostream>
#include <optional>
#include <vector>

#include "adapter_bench.h"
#include "chip/can.h"
#include "chip/rom_table.h"
#include "chip/scs.h"
#include "driverlib/can.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "hw/hw_reg.h"
#include "inc/hw_can.h"
#include "inc/hw_memmap.h"
#include "protocol/can_update.h"
#include "relay_bus.h"

namespace relaytest {
namespace {

using bench::picosFromMillis;
using Bytes = std::vector<std::uint8_t>;

// Runs one scenario on a board whose links are up, as the adapter's main
// program would call the sender.
class SenderTest : public ::testing::Test {
 protected:
  void run(std::function<void()> scenario, Picos limit = picosFromMillis(200)) {
    begin(std::move(scenario));
    finish(limit);
  }
  // The two halves of run, for a test that steps in while the scenario runs.
  void begin(std::function<void()> scenario) {
    bench.start([this, scenario] {
      BringUpLinks();
      bench.ready = true;
      scenario();
      doneAt = bench.board().now();
      done = true;
      // One register access lets the run see `done` before the idle spin.
      (void)HWREG(CAN0_BASE + CAN_O_TXRQ1);
      Idle();
    });
  }
  void finish(Picos limit) {
    ASSERT_TRUE(bench.board().runUntil([this] { return done; }, limit)) << "the scenario did not return";
    bench.board().runFor(picosFromMillis(5));  // frames still on the bus end
  }

  bench::CanController& can0() { return bench.board().chip().can0(); }

  AdapterBench bench;
  volatile bool done = false;
  Picos doneAt = 0;
};

// ---- Select frames ----

struct SelectCase {
  const char* name;
  Bytes payload;  // command byte first
  CanFrame frame;
};
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectTest : public SenderTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectTest, ForwardsOneFrameAndReportsItSentOnceItLeft) {
  const SelectCase& c = GetParam();
  Bytes payload = c.payload;
  unsigned char sent = 0xEE;
  run([&payload, &sent] { sent = SendCANUpdate(static_cast<int>(payload.size()), payload.data()); });

  EXPECT_FALSE(bench.board().halted().has_value());
  EXPECT_EQ(Describe(bench.framesFromAdapter()), Describe({c.frame}));
  const std::vector<bench::BusRecord> records = bench.bus().recordsFrom(kAdapterNode);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(sent, 1);
  EXPECT_GT(doneAt, records[0].start + (records[0].end - records[0].start) * 9 / 10)
      << "SendCANUpdate reports the frame sent before it left";
  EXPECT_FALSE(can0().object(1).valid()) << "no acknowledgement is armed for a select frame";
}

INSTANTIATE_TEST_SUITE_P(
    Sender, SelectTest,
    ::testing::Values(
        SelectCase{"OneDataByte", {0x26, 0x1F, 0x02, 0x80, 0x00, 0x02}, ExtendedFrame(0x1F028000, {0x02})},
        SelectCase{"NoData", {0x26, 0x1F, 0x02, 0x80, 0x00}, ExtendedFrame(0x1F028000, {})},
        SelectCase{"EightDataBytes", {0x26, 0x00, 0x00, 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, 8},
                   ExtendedFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8})},
        // The self-update identifier with other data is an ordinary frame;
        // its three top bits do not fit a 29-bit identifier.
        SelectCase{"SelfUpdateIdWithDataOne", {0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ExtendedFrame(0x1FFFFFFF, {0x01})},
        SelectCase{"SelfUpdateIdWithTwoZeros", {0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
                   ExtendedFrame(0x1FFFFFFF, {0x00, 0x00})}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

TEST_F(SenderTest, SelfUpdateDisablesInterruptLinesAndEntersTheRomLoader) {
  volatile bool returned = false;
  bench.start([this, &returned] {
    BringUpLinks();
    IntEnable(INT_CAN0);  // line 39
    IntEnable(16 + 63);   // the last line of the second register
    IntEnable(16 + 64);   // beyond the two registers
    bench.ready = true;
    std::uint8_t payload[] = {0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    SendCANUpdate(6, payload);
    returned = true;
    Idle();
  });
  bench.board().runFor(picosFromMillis(20));

  EXPECT_EQ(bench.board().halted(), std::string(bench::RomTable::kSerialLoaderReason));
  EXPECT_FALSE(returned);
  const bench::SystemControlSpace& scs = bench.board().chip().scs();
  for (unsigned line : {kUart0Irq, 39u, 63u}) {
    EXPECT_FALSE(scs.enabled(line)) << "interrupt line " << line << " must be off";
  }
  EXPECT_TRUE(scs.enabled(64)) << "only lines 0 to 63 are cleared";
  EXPECT_TRUE(bench.bus().records().empty()) << "the self-update request is not forwarded";
}

// ---- Update frames ----

struct SendDataCase {
  const char* name;
  std::size_t dataBytes;
  std::vector<std::uint8_t> replies;  // byte 0 of the node's answer per chunk; 0 beyond
  unsigned char result;
  std::vector<std::size_t> chunks;
};
void PrintTo(const SendDataCase& c, std::ostream* os) { *os << c.name; }

class SendDataTest : public SenderTest, public ::testing::WithParamInterface<SendDataCase> {};

TEST_P(SendDataTest, SendsChunksOfEightEachAcknowledgedInTurn) {
  const SendDataCase& c = GetParam();
  Bytes payload{0x24};
  for (std::size_t i = 0; i < c.dataBytes; ++i) {
    payload.push_back(static_cast<std::uint8_t>(0xA0 + i));
  }
  std::size_t answered = 0;
  bench.setNode([&](const CanFrame&) {
    const std::uint8_t code = answered < c.replies.size() ? c.replies[answered] : 0;
    ++answered;
    return std::optional<CanFrame>(AckFrame({code}));
  });
  unsigned char result = 0xEE;
  run([&] { result = sendCANSend(static_cast<int>(payload.size()), payload.data()); });

  EXPECT_EQ(result, c.result);
  std::vector<CanFrame> expected;
  std::size_t offset = 1;
  for (std::size_t size : c.chunks) {
    expected.push_back(
        ExtendedFrame(UPDATE_MSG_SEND_DATA, Bytes(payload.begin() + offset, payload.begin() + offset + size)));
    offset += size;
  }
  EXPECT_EQ(Describe(bench.framesFromAdapter()), Describe(expected));
  // Each chunk goes out only after the node's answer to the one before.
  const std::vector<bench::BusRecord>& records = bench.bus().records();
  ASSERT_EQ(records.size(), 2 * c.chunks.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].sender, i % 2 == 0 ? kAdapterNode : bench::CanBus::kTestNode) << "bus record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sender, SendDataTest,
                         ::testing::Values(SendDataCase{"NoDataBytes", 0, {}, 1, {}},
                                           SendDataCase{"OneFullChunk", 8, {}, 1, {8}},
                                           SendDataCase{"NineteenBytes", 19, {}, 1, {8, 8, 3}},
                                           SendDataCase{"SecondChunkRefused", 19, {0x00, 0x01}, 0, {8, 8}}),
                         [](const ::testing::TestParamInfo<SendDataCase>& info) {
                           return std::string(info.param.name);
                         });

struct DownloadCase {
  const char* name;
  Bytes payload;
  Bytes frameData;
};
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class DownloadTest : public SenderTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, ResendsBothValuesLeastSignificantByteFirst) {
  const DownloadCase& c = GetParam();
  Bytes payload = c.payload;
  bench.setNodeAcknowledging();
  unsigned char acked = 0xEE;
  run([&] {
    SendCANDownload(payload.data());
    acked = GetCANAck();
  });
  EXPECT_EQ(Describe(bench.framesFromAdapter()), Describe({ExtendedFrame(UPDATE_MSG_DOWNLOAD, c.frameData)}));
  EXPECT_EQ(acked, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sender, DownloadTest,
    ::testing::Values(DownloadCase{"ApplicationArea",
                                   {0x21, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00},
                                   {0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}},
                      // Bytes after the two values are not read.
                      DownloadCase{"DistinctBytesAndATail",
                                   {0x21, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99},
                                   {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// ---- The acknowledgement wait ----

struct AckCase {
  const char* name;
  std::optional<CanFrame> reply;
  unsigned char acked;
};
void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class AckTest : public SenderTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckTest, PingIsAnsweredByTheNodesFirstByte) {
  const AckCase& c = GetParam();
  bench.setNode([&c](const CanFrame&) { return c.reply; });
  unsigned char acked = 0xEE;
  Picos waitStart = 0, waitEnd = 0;
  run(
      [&] {
        SendCANPing();
        waitStart = bench.board().now();
        acked = GetCANAck();
        waitEnd = bench.board().now();
      },
      picosFromMillis(5000));

  EXPECT_EQ(acked, c.acked);
  const std::vector<CanFrame> frames = bench.framesFromAdapter();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(bench::describe(frames[0]), bench::describe(ExtendedFrame(UPDATE_MSG_PING, {})));
  if (!c.reply || c.reply->id != UPDATE_MSG_ACK) {
    std::cout << "GetCANAck gave up after " << bench::secondsFromPicos(waitEnd - waitStart) * 1e3
              << " ms of virtual time" << std::endl;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sender, AckTest,
    ::testing::Values(AckCase{"Acknowledged", AckFrame({0x00}), 1}, AckCase{"Refused", AckFrame({0x01}), 0},
                      AckCase{"AcknowledgedWithMoreBytes", AckFrame({0x00, 0xAA, 0xBB}), 1},
                      AckCase{"NoDataByte", AckFrame({}), 0},
                      // Only the exact acknowledgement identifier is taken.
                      AckCase{"OtherIdentifier", ExtendedFrame(UPDATE_MSG_ACK + 1, {0x00}), 0},
                      AckCase{"NoAnswer", std::nullopt, 0},
                      // A remote frame with the identifier answers nothing.
                      AckCase{"RemoteFrame", CanFrame::remoteRequest(UPDATE_MSG_ACK, true, 1), 0}),
    [](const ::testing::TestParamInfo<AckCase>& info) { return std::string(info.param.name); });

TEST_F(SenderTest, LeftoverAcknowledgementIsClearedByTheNextArming) {
  // The node answers the first ping twice and the second not at all.
  std::size_t pings = 0;
  bench.setNode([&pings](const CanFrame&) -> std::optional<CanFrame> {
    if (++pings == 1) {
      return AckFrame({0x00});
    }
    return std::nullopt;
  });
  unsigned char first = 0xEE, second = 0xEE;
  bool leftoverSeen = false;
  run(
      [&] {
        SendCANPing();
        first = GetCANAck();
        bench.bus().send(AckFrame({0x00}));  // a duplicate, late
        while ((HWREG(CAN0_BASE + CAN_O_MSG1INT) & 1) == 0) {
        }
        leftoverSeen = true;
        SendCANPing();
        second = GetCANAck();
      },
      picosFromMillis(5000));

  EXPECT_EQ(first, 1);
  ASSERT_TRUE(leftoverSeen);
  EXPECT_EQ(second, 0) << "the late answer to the first ping must not count for the second";
  EXPECT_EQ(Describe(bench.framesFromAdapter()),
            Describe({ExtendedFrame(UPDATE_MSG_PING, {}), ExtendedFrame(UPDATE_MSG_PING, {})}));
}

TEST_F(SenderTest, LeftoverAcknowledgementDoesNotAnswerADownload) {
  // The node answers the ping and not the download; a late duplicate of the
  // ping's answer is waiting when the download goes out.
  bench.setNode([](const CanFrame& frame) -> std::optional<CanFrame> {
    if (frame.id == UPDATE_MSG_PING) {
      return AckFrame({0x00});
    }
    return std::nullopt;
  });
  unsigned char pinged = 0xEE, downloaded = 0xEE;
  bool leftoverSeen = false;
  run(
      [&] {
        SendCANPing();
        pinged = GetCANAck();
        bench.bus().send(AckFrame({0x00}));  // a duplicate, late
        while ((HWREG(CAN0_BASE + CAN_O_MSG1INT) & 1) == 0) {
        }
        leftoverSeen = true;
        std::uint8_t download[] = {0x21, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00};
        SendCANDownload(download);
        downloaded = GetCANAck();
      },
      picosFromMillis(5000));

  EXPECT_EQ(pinged, 1);
  ASSERT_TRUE(leftoverSeen);
  EXPECT_EQ(downloaded, 0) << "the late answer to the ping must not count for the download";
  EXPECT_EQ(Describe(bench.framesFromAdapter()),
            Describe({ExtendedFrame(UPDATE_MSG_PING, {}),
                      ExtendedFrame(UPDATE_MSG_DOWNLOAD, {0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00})}));
}

TEST_F(SenderTest, DuplicateAcknowledgementBetweenChunksDoesNotAnswerTheNextChunk) {
  // Two chunks; the node answers the first and not the second.
  std::size_t chunks = 0;
  bench.setNode([&chunks](const CanFrame&) -> std::optional<CanFrame> {
    if (++chunks == 1) {
      return AckFrame({0x00});
    }
    return std::nullopt;
  });
  Bytes payload{0x24};
  for (std::uint8_t i = 0; i < 16; ++i) {
    payload.push_back(static_cast<std::uint8_t>(0xA0 + i));
  }
  unsigned char result = 0xEE;
  begin([&] { result = sendCANSend(static_cast<int>(payload.size()), payload.data()); });

  // Pause the adapter just after it has taken the answer to chunk 1, before
  // it arms for chunk 2, and let a duplicate of that answer arrive there.
  const bench::CanController& can = can0();
  const bench::CanBus& bus = bench.bus();
  ASSERT_TRUE(bench.board().runUntil(
      [&] {
        return bus.recordsFrom(bench::CanBus::kTestNode).size() == 1 && !can.object(1).newData() &&
               !can.object(1).interruptPending();
      },
      picosFromMillis(50)))
      << "the adapter never took the answer to chunk 1";
  ASSERT_EQ(bench.framesFromAdapter().size(), 1u) << "chunk 2 went out before the pause";
  bench.deliverToAdapter(AckFrame({0x00}));
  ASSERT_TRUE(can.object(1).interruptPending());
  finish(picosFromMillis(5000));

  // An answer nobody asked for means the node took a frame twice: the step
  // fails before chunk 2 goes out.
  EXPECT_EQ(result, 0) << "the duplicate answer to chunk 1 must not count for chunk 2";
  EXPECT_EQ(Describe(bench.framesFromAdapter()),
            Describe({ExtendedFrame(UPDATE_MSG_SEND_DATA, Bytes(payload.begin() + 1, payload.begin() + 9))}));
}

// The node answers one chunk twice, as it does when the bus delivered that
// frame twice: the extra answer fails the step at the next chunk; it never
// answers a later chunk, and it does not stop the next packet, whose arming
// clears what is left over.
struct TwiceCase {
  const char* name;
  std::size_t answeredTwice;  // chunk number, from 1
  unsigned char first;        // result of the first packet (three chunks)
  std::size_t framesSent;     // by both packets together
};
void PrintTo(const TwiceCase& c, std::ostream* os) { *os << c.name; }

class TwiceTest : public SenderTest, public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(TwiceTest, AnExtraAnswerFailsTheStepButNotTheNextPacket) {
  const TwiceCase& c = GetParam();
  std::size_t chunks = 0;
  bench.setNode([&](const CanFrame&) -> std::optional<CanFrame> {
    if (++chunks == c.answeredTwice) {
      bench.bus().send(AckFrame({0x00}));
    }
    return AckFrame({0x00});
  });
  Bytes payload{0x24};
  for (std::uint8_t i = 0; i < 20; ++i) {
    payload.push_back(static_cast<std::uint8_t>(0xB0 + i));
  }
  unsigned char first = 0xEE, second = 0xEE;
  run([&] {
    first = sendCANSend(static_cast<int>(payload.size()), payload.data());
    SysCtlDelay(g_ui32SysClock / 3 / 500);  // 2 ms: the PC's status exchange between packets
    second = sendCANSend(static_cast<int>(payload.size()), payload.data());
  });

  EXPECT_EQ(first, c.first);
  EXPECT_EQ(second, 1) << "a leftover answer must not stop the next packet";
  EXPECT_EQ(bench.framesFromAdapter().size(), c.framesSent);
}

// The second answer to chunk 1 or 2 comes while the next chunk waits for the
// bus behind it, so that chunk goes out but the step fails.
INSTANTIATE_TEST_SUITE_P(Sender, TwiceTest,
                         ::testing::Values(TwiceCase{"FirstChunk", 1, 0, 2 + 3}, TwiceCase{"MiddleChunk", 2, 0, 3 + 3},
                                           TwiceCase{"LastChunk", 3, 1, 3 + 3}),
                         [](const ::testing::TestParamInfo<TwiceCase>& info) { return std::string(info.param.name); });

TEST_F(SenderTest, AFrameThatNeverGetsTheBusIsReportedFailedAndWithdrawn) {
  // Object 2 retransmits for ever: nobody acknowledges it, and the
  // controller serves the lower object first, so object 32 never gets the bus.
  bench.bus().setPeerAcknowledges(false);
  unsigned char results[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  run([&] {
    std::uint8_t data[1] = {0x55};
    tCANMsgObject sBlocker = {0x7FF, 0, MSG_OBJ_NO_FLAGS, 1, data};
    CANMessageSet(CAN0_BASE, 2, &sBlocker, MSG_OBJ_TYPE_TX);
    std::uint8_t download[] = {0x21, 0, 0, 0x10, 0, 0, 0, 0x20, 0};
    std::uint8_t chunk[] = {0x24, 1, 2, 3};
    std::uint8_t select[] = {0x26, 0x1F, 0x02, 0x80, 0x00, 0x02};
    results[0] = SendCANUpdate(6, select);
    results[1] = SendCANPing();
    results[2] = SendCANDownload(download);
    results[3] = sendCANSend(4, chunk);
    results[4] = SendCANReset();
    // Nothing of them may go out once the bus is free.
    CANMessageClear(CAN0_BASE, 2);
    SysCtlDelay(g_ui32SysClock / 3 / 100);
  }, picosFromMillis(1000));

  for (unsigned char r : results) {
    EXPECT_EQ(r, 0) << "a frame that never left is reported failed";
  }
  EXPECT_FALSE(can0().object(32).transmitRequested()) << "the failed frame is withdrawn";
  for (const bench::BusRecord& r : bench.bus().records()) {
    EXPECT_EQ(r.frame.id, 0x7FFu) << "only the blocking object may reach the bus";
  }
}

}  // namespace
}  // namespace relaytest

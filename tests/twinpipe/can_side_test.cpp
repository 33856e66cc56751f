// The CAN half of the bridge on the chip model: what CAN0IntHandler makes
// of received frames and status interrupts, and what CANErrorHandler
// clears. The harness program leaves the queues to the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bridge_bench.h"
#include "driverlib/interrupt.h"

namespace twinpipe_test {
namespace {

using bench::CanFrame;
using bench::picosFromMicros;
using bench::picosFromMillis;

CanFrame Standard(std::uint32_t id, const std::vector<std::uint8_t>& data, std::uint8_t dlc) {
  CanFrame f = CanFrame::standard(id);
  f.dlc = dlc;
  std::copy(data.begin(), data.end(), f.data.begin());
  return f;
}

struct FrameCase {
  std::string name;
  std::vector<CanFrame> frames;  // sent back to back by the test node
  std::size_t prefill;           // bytes already in g_sCANBuffer
  std::vector<std::uint8_t> queued;  // what the frames add to the queue
  std::uint32_t flags;           // g_ui32ErrFlag afterwards
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::uint8_t> kEight = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const std::vector<std::uint8_t> kOther = {0xA1, 0xB2, 0xC3};

std::vector<FrameCase> FrameCases() {
  CanFrame extended = CanFrame::extendedId(0x101, {1, 2, 3});
  return {
      {"EightBytesWithRoom", {Standard(0x101, kEight, 8)}, 0, kEight, 0},
      {"EightBytesAfterOthers", {Standard(0x101, kEight, 8)}, 200, kEight, 0},
      {"NoDataBytes", {Standard(0x101, {}, 0)}, 0, {}, 0},
      {"FramesInArrivalOrder",
       {Standard(0x101, kEight, 8), Standard(0x101, kOther, 3)},
       0,
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xA1, 0xB2, 0xC3},
       0},
      {"FiveFreePlaces", {Standard(0x101, kEight, 8)}, 251, {0x11, 0x22, 0x33, 0x44, 0x55}, 0x40000000},
      {"SecondFrameMeetsAFullQueue",
       {Standard(0x101, kEight, 8), Standard(0x101, kOther, 3)},
       253,
       {0x11, 0x22, 0x33},
       0x40000000},
      // A length code of 9 to 15 still carries 8 bytes; all 8 are queued.
      {"LengthCodeAboveEight", {Standard(0x101, kEight, 12)}, 0, kEight, 0},
      {"Identifier0x100", {Standard(0x100, kEight, 8)}, 0, {}, 0},
      {"Identifier0x102", {Standard(0x102, kEight, 8)}, 0, {}, 0},
      {"ExtendedIdentifier0x101", {extended}, 0, {}, 0},
      // A remote frame brings no bytes, and is not taken with the last ones.
      {"RemoteFrameAfterData", {Standard(0x101, kEight, 8), CanFrame::remoteRequest(0x101, false, 8)}, 0, kEight, 0},
  };
}

class FrameTable : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, QueuesTheDataBytes) {
  const FrameCase& c = GetParam();
  BridgeBench bench(HarnessMain);
  const std::vector<std::uint8_t> before = Pattern(c.prefill, 7);
  FillQueue(g_sCANBuffer, before);
  for (const CanFrame& f : c.frames) {
    bench.bus().send(f);
  }
  bench.runFor(picosFromMillis(2));

  ASSERT_TRUE(bench.bus().idle());
  std::vector<std::uint8_t> want = before;
  want.insert(want.end(), c.queued.begin(), c.queued.end());
  const std::vector<std::uint8_t> got = QueueContents(g_sCANBuffer);
  EXPECT_EQ(got, want) << FirstDifference(got, want);
  EXPECT_EQ(g_ui32ErrFlag, c.flags) << std::hex << g_ui32ErrFlag;
}

INSTANTIATE_TEST_SUITE_P(CanSide, FrameTable, testing::ValuesIn(FrameCases()),
                         [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST(CanSide, OverwrittenFrameSetsTheLostBitAfterQueueingItsSuccessor) {
  BridgeBench bench(HarnessMain);
  // With CAN0's line off in the interrupt controller, the second frame
  // overwrites the first in object 2 before anything reads it.
  bench.setInterruptEnabled(INT_CAN0, false);
  bench.bus().send(Standard(0x101, kEight, 8));
  bench.bus().send(Standard(0x101, kOther, 3));
  bench.runFor(picosFromMicros(500));
  ASSERT_TRUE(bench.bus().idle());
  EXPECT_TRUE(QueueContents(g_sCANBuffer).empty());

  bench.setInterruptEnabled(INT_CAN0, true);
  bench.runFor(picosFromMicros(100));
  EXPECT_EQ(QueueContents(g_sCANBuffer), kOther);
  EXPECT_EQ(g_ui32ErrFlag, 0x100u) << std::hex << g_ui32ErrFlag;
}

TEST(CanSide, StatusInterruptAddsTheStatusToEarlierBits) {
  BridgeBench bench(HarnessMain);
  g_ui32ErrFlag = 0x80000100;
  // Nobody acknowledges: each attempt is an acknowledgement error and adds
  // 8 to the transmit error count; at 96 the error-warning change raises a
  // status interrupt.
  bench.bus().setPeerAcknowledges(false);
  g_ui32HarnessFrameLen = 1;
  g_pui8HarnessFrame[0] = 0x5A;
  bench.harness(kHarnessSendFrame);
  ASSERT_TRUE(bench.runUntil([] { return (g_ui32ErrFlag & 0xFF) != 0; }, picosFromMillis(20)));

  EXPECT_GE(bench.can().transmitErrorCount(), 96u);
  EXPECT_EQ(g_ui32ErrFlag & 0xFFFFFF00u, 0x80000100u) << std::hex << g_ui32ErrFlag;
  EXPECT_EQ(g_ui32ErrFlag & 0x40u, 0x40u) << "error warning " << std::hex << g_ui32ErrFlag;
  EXPECT_EQ(g_ui32ErrFlag & 0x07u, 3u) << "last error code: acknowledgement " << std::hex << g_ui32ErrFlag;
  EXPECT_EQ(g_ui32ErrFlag & 0x80u, 0u) << "not bus-off " << std::hex << g_ui32ErrFlag;
}

TEST(CanSide, ErrorHandlerClearsOnlyTheControllerStatus) {
  struct Case {
    std::uint32_t before;
    std::uint32_t after;
  };
  const Case cases[] = {
      {0xC00001FF, 0xC0000100}, {0, 0}, {0x000000FF, 0}, {0x00000007, 0}, {0x80000003, 0x80000000},
      {0x40000018, 0x40000000}, {0x00000100, 0x00000100}, {0x000000A0, 0},
  };
  BridgeBench bench(HarnessMain);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag word 0x" << std::hex << c.before);
    g_ui32ErrFlag = c.before;
    bench.harness(kHarnessCallErrorHandler);
    EXPECT_EQ(g_ui32ErrFlag, c.after) << std::hex << g_ui32ErrFlag;
  }
}

}  // namespace
}  // namespace twinpipe_test

// The demo images on the instruction-level board: console lines and frames
// as the host-compiled twins show them (tests/demos), from the bytes a user
// flashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "chip/can.h"
#include "chip/uart.h"
#include "isa_bench.h"

namespace {

using bench::CanFrame;
using bench::picosFromMillis;
using bench::picosFromSeconds;
using isatest::IsaBench;

// Puts the value's bytes into `fmt` lowest first, so 0x0102 prints as 02 01 00 00. `fmt` needs
// exactly four conversions for unsigned values. The longest line made here has 58 characters; one
// of 64 or more would be cut short.
std::string bytes4(const char* fmt, std::uint32_t v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
  return buf;
}

// The counter goes out lowest byte first, the order bytes4 prints, so one k gives both the
// expected frame and its console line.
CanFrame counterFrame(std::uint32_t k) {
  return CanFrame::standard(1, {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                                static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)});
}

// End times of the frames in the host twin's recorded trace.
std::vector<bench::Picos> recordedEnds(const std::string& path) {
  std::ifstream in(path);
  std::vector<bench::Picos> ends;
  std::string line;
  while (std::getline(in, line)) {
    unsigned long s = 0, us = 0;
    // The fraction must have six digits to count as microseconds: "(1.002500)" gives 1002500.
    // Lines that do not fit are passed over, and a file that cannot be opened gives an empty list,
    // which the caller's size check catches.
    if (std::sscanf(line.c_str(), "(%lu.%lu)", &s, &us) == 2) {
      ends.push_back(bench::picosFromMicros(s * 1000000ULL + us));
    }
  }
  return ends;
}

TEST(IsaDemoTest, PulsarBootsAndSendsItsCountingFrameOnceASecond) {
  IsaBench b;
  b.start({"pulsar.elf"});
  constexpr std::size_t kFrames = 10;
  ASSERT_TRUE(b.runUntilDelivered(kFrames, picosFromSeconds(kFrames + 1.0))) << b.console();
  // The tenth console line may still be on its way out when the tenth frame is delivered, hence
  // the extra 50 ms.
  ASSERT_TRUE(b.runUntilLines(kFrames, picosFromMillis(50))) << b.console();

  const auto lines = b.lines();
  const auto sent = b.delivered();
  ASSERT_EQ(sent.size(), kFrames);
  EXPECT_EQ(b.bus.recordsFrom(isatest::kBoardNode).size(), kFrames) << "each acknowledged at the first attempt";
  for (std::uint32_t k = 0; k < kFrames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    EXPECT_EQ(lines[k], bytes4("Sending msg: 0x%02X %02X %02X %02X", k) + " total count = " + std::to_string(k));
    EXPECT_EQ(sent[k].frame, counterFrame(k));
    if (k > 0) {
      // Measured from start to start. The period may not fall below the second, and the program's
      // own work may add less than 10 ms to it.
      const bench::Picos gap = sent[k].start - sent[k - 1].start;
      EXPECT_GE(gap, picosFromSeconds(1.0));
      EXPECT_LT(gap, picosFromSeconds(1.01));
    }
  }
  // Looks at the raw bytes because lines() drops the "\r\n" that is checked here.
  EXPECT_EQ(b.console().rfind("Sending msg: 0x00 00 00 00 total count = 0\r\n", 0), 0u);
  // 1152 is one percent of 115200.
  EXPECT_NEAR(b.board.chip().uart0().baud(), 115200, 1152);

  // The host twin's recorded trace: the same frames within a few cycle
  // tables' worth of time (the twin charges register accesses, not instructions).
  const auto ends = recordedEnds(DEMOS_FIXTURE_DIR "/pulsar_frames.log");
  ASSERT_EQ(ends.size(), kFrames);
  for (std::size_t k = 0; k < kFrames; ++k) {
    const bench::Picos end = sent[k].end;
    // Subtracts the smaller from the larger, so the difference is right even for an unsigned time
    // type.
    const bench::Picos drift = ends[k] > end ? ends[k] - end : end - ends[k];
    // Compares times since the start, not gaps, so a small error in each period adds up and must
    // still be under 2 ms at the tenth frame.
    EXPECT_LT(drift, picosFromMillis(2)) << "frame " << k << "\n" << b.candump();
  }
}

TEST(IsaDemoTest, HearkenPrintsEveryFrameItReceives) {
  IsaBench b;
  b.start({"hearken.elf"});
  ASSERT_TRUE(b.runUntilLines(1, picosFromMillis(100))) << b.console();
  EXPECT_EQ(b.lines()[0], "hearken");

  // Covers both ID lengths and data of 0, 1, 4 and 8 bytes. Each data byte is printed with a space
  // after it, so the empty frame's "0x" runs straight into "total".
  const std::vector<std::pair<CanFrame, std::string>> cases = {
      {CanFrame::standard(1, {0x05, 0, 0, 0}), "Msg ID=0x00000001 len=4 data=0x05 00 00 00 total count=1"},
      {CanFrame::extendedId(0x1F028000, {0x02}), "Msg ID=0x1F028000 len=1 data=0x02 total count=2"},
      {CanFrame::standard(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}),
       "Msg ID=0x000007FF len=8 data=0x01 02 03 04 05 06 07 08 total count=3"},
      {CanFrame::standard(1), "Msg ID=0x00000001 len=0 data=0xtotal count=4"},
  };
  bench::Picos at = b.board.now() + picosFromMillis(10);
  for (const auto& c : cases) {
    b.bus.sendAt(at, c.first);
    // Leaves time for a frame's line to be printed before the next arrives. The last one goes out
    // 910 ms after the first line was seen, well within the two seconds allowed below.
    at += picosFromMillis(300);
  }
  ASSERT_TRUE(b.runUntilLines(1 + cases.size(), picosFromSeconds(2))) << b.console();
  const auto lines = b.lines();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(lines[k + 1], cases[k].second);
  }
}

TEST(IsaDemoTest, SelfechoReceivesItsOwnFramesInLoopback) {
  IsaBench b;
  b.start({"selfecho.elf"});
  // Seven lines are the first send and three pairs of a reception and the next send.
  ASSERT_TRUE(b.runUntilLines(7, picosFromSeconds(4))) << b.console();
  const auto lines = b.lines();
  EXPECT_EQ(lines[0], "Sending msg: 0x00 0x00 0x00 0x00");
  for (std::uint32_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(lines[2 * k - 1], bytes4("Received Msg ID=0x00000001 len=4 data=0x%02X 0x%02X 0x%02X 0x%02X ", k - 1));
    EXPECT_EQ(lines[2 * k], bytes4("Sending msg: 0x%02X 0x%02X 0x%02X 0x%02X", k));
  }
  ASSERT_GE(b.bus.records().size(), 3u) << "loopback that is not silent drives the bus too";
  EXPECT_EQ(b.bus.records()[0].frame, bench::CanFrame::standard(1, {0, 0, 0, 0}));
  EXPECT_EQ(b.bus.records()[0].outcome, bench::FrameOutcome::Delivered) << "acknowledged by the sender itself";
}

}  // namespace

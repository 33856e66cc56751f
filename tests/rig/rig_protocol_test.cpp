// Messages between a rig's bus process and its board processes.
#include <gtest/gtest.h>

#include "rig/rig_protocol.h"

namespace {

using bench::CanFrame;
using bench::DoneMessage;
using bench::RunMessage;
using bench::TimedFrame;

// Encodes one message of each kind, decodes it and compares field by field, so a member dropped or
// reordered on one side shows up here. Neighbouring values differ, so swapped fields cannot pass
// unnoticed.
TEST(RigProtocol, RunAndDoneMessagesSurviveTheirEncoding) {
  RunMessage run;
  // Needs more than 32 bits, so a time cut to a 32-bit word would not compare equal.
  run.until = 123456789012345ULL;
  run.peers = {125000, true};
  run.frames = {TimedFrame{CanFrame::extendedId(0x1F020080, {1, 2, 3}), 10, 20},
                TimedFrame{CanFrame::standard(0x101), 30, 40},
                TimedFrame{CanFrame::remoteRequest(0x7FF, false, 4), 50, 60}};
  const RunMessage r = bench::decodeRun(bench::encode(run));
  EXPECT_EQ(r.until, run.until);
  EXPECT_EQ(r.peers.bitRate, 125000u);
  EXPECT_TRUE(r.peers.drivesBus);
  // Stops here on a wrong count, because the loop below indexes three decoded frames.
  ASSERT_EQ(r.frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.frames[i].frame, run.frames[i].frame) << "frame " << i;
    EXPECT_EQ(r.frames[i].start, run.frames[i].start);
    EXPECT_EQ(r.frames[i].end, run.frames[i].end);
  }
  EXPECT_FALSE(r.quit);

  DoneMessage done;
  done.now = 99;
  done.node = {1000000, false};
  done.frames = {TimedFrame{CanFrame::extendedId(0x1F020100, {0}), 1, 2}};
  // The empty second entry must come back as an entry of its own, not vanish.
  done.log = {"0.1 s  node: enters flashgate ResetISR", ""};
  const DoneMessage d = bench::decodeDone(bench::encode(done));
  EXPECT_EQ(d.now, 99u);
  EXPECT_EQ(d.node.bitRate, 1000000u);
  EXPECT_FALSE(d.node.drivesBus);
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.frames[0].frame, done.frames[0].frame);
  EXPECT_EQ(d.log, done.log);
}

TEST(RigProtocol, MalformedMessagesAreRefused) {
  RunMessage run;
  run.frames = {TimedFrame{CanFrame::standard(1, {9}), 0, 1}};
  std::vector<std::uint8_t> bytes = bench::encode(run);

  std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 3);
  EXPECT_THROW(bench::decodeRun(cut), std::runtime_error) << "a message cut short";

  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_THROW(bench::decodeRun(longer), std::runtime_error) << "trailing bytes";

  EXPECT_THROW(bench::decodeDone(bytes), std::runtime_error) << "a run message read as done";

  std::vector<std::uint8_t> hugeCount = bytes;
  // The count sits at byte 14, low byte first. With 0xFF in its low byte and 0x7F in its high byte
  // it reads 0x7F0000FF, while the message holds a single frame, so decoding has to fail with
  // runtime_error.
  hugeCount[1 + 8 + 5] = 0xFF;  // frame count's low byte, after until and the peer state
  hugeCount[1 + 8 + 5 + 3] = 0x7F;
  EXPECT_THROW(bench::decodeRun(hugeCount), std::runtime_error) << "a frame count past the message";
}

}  // namespace

// The bridge's byte queue against a reference FIFO of 256 bytes: every put
// and get result, every byte taken, and the indices and flag at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "byte_ring.h"

namespace {

enum class Op { Put, Get, Init };

// One operation done `times` times in a row, with the checks made after each repetition.
struct Step {
  Op op;
  int times;
};

// A script of steps and the raw state it must leave. Both indices are slot numbers from 0 to 255,
// so equal ones need `full` to tell a full queue from an empty one.
struct RingCase {
  std::string name;
  std::vector<Step> steps;
  uint32_t head;  // expected at the end
  uint32_t tail;
  unsigned full;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kCapacity = 256;
// Extra bytes behind the 256 slots, filled with kGuardByte, so that a write just past the end
// shows.
constexpr std::size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xEE;
// Preset in the output byte before a get that may be refused, to show whether the get wrote to it.
constexpr uint8_t kUntouched = 0xA5;

class RingTable : public testing::TestWithParam<RingCase> {};

// Plays each step on the ring and on a std::deque that stands for the right behaviour, comparing
// them as it goes. The first wrong result of a put or get ends the test, as the two would no
// longer hold the same bytes.
TEST_P(RingTable, MatchesReferenceFifo) {
  const RingCase& c = GetParam();
  std::vector<uint8_t> storage(kCapacity + kGuard, kGuardByte);
  circular_buf_t ring;
  circular_buf_init(&ring, storage.data());

  std::deque<uint8_t> expected;
  unsigned nextValue = 0;
  int stepNo = 0;
  for (const Step& s : c.steps) {
    for (int i = 0; i < s.times; i++) {
      SCOPED_TRACE("step " + std::to_string(stepNo) + ", repetition " + std::to_string(i));
      switch (s.op) {
        case Op::Put: {
          // Values that differ from their slot number, so a slot mix-up shows.
          const uint8_t value = static_cast<uint8_t>(nextValue * 7 + 3);
          nextValue++;
          // Decided from the reference before the put, so the ring's own idea of being full is not
          // trusted.
          const bool room = expected.size() < kCapacity;
          const uint32_t headBefore = ring.head;
          ASSERT_EQ(circular_buf_put(&ring, value), room ? 1 : 0);
          if (room) {
            expected.push_back(value);
          } else {
            EXPECT_EQ(ring.head, headBefore) << "a refused put moved head";
            EXPECT_EQ(storage[ring.head], expected.front()) << "a refused put overwrote the oldest byte";
          }
          break;
        }
        case Op::Get: {
          uint8_t got = kUntouched;
          const bool any = !expected.empty();
          ASSERT_EQ(circular_buf_get(&ring, &got), any ? 1 : 0);
          if (any) {
            EXPECT_EQ(got, expected.front());
            expected.pop_front();
          } else {
            EXPECT_EQ(got, kUntouched) << "a get from an empty queue wrote *data";
          }
          break;
        }
        case Op::Init:
          circular_buf_init(&ring, storage.data());
          expected.clear();
          break;
      }
      // Checked after every single operation, so a flag that changes one byte too early or too
      // late is caught at that repetition.
      ASSERT_EQ(circular_buf_empty(&ring), expected.empty() ? 1 : 0);
      ASSERT_EQ(circular_buf_full(&ring), expected.size() == kCapacity ? 1 : 0);
    }
    stepNo++;
  }

  // Compared before the drain below, which moves tail and clears a full state.
  EXPECT_EQ(ring.head, c.head);
  EXPECT_EQ(ring.tail, c.tail);
  EXPECT_EQ(ring.full, c.full);
  EXPECT_EQ(ring.buffer, storage.data());
  for (std::size_t i = kCapacity; i < storage.size(); i++) {
    EXPECT_EQ(storage[i], kGuardByte) << "written past the 256 slots at " << i;
  }
  // Whatever is left comes out in order, then the queue refuses.
  uint8_t got = 0;
  while (!expected.empty()) {
    ASSERT_EQ(circular_buf_get(&ring, &got), 1);
    EXPECT_EQ(got, expected.front());
    expected.pop_front();
  }
  // With the reference empty, one more get must find nothing: the ring held no extra bytes.
  EXPECT_EQ(circular_buf_get(&ring, &got), 0);
}

// Steps repeated as a block: {put, get} x 3 is put, get, put, get, put, get.
std::vector<Step> Repeat(const std::vector<Step>& block, int times) {
  std::vector<Step> steps;
  for (int i = 0; i < times; i++) steps.insert(steps.end(), block.begin(), block.end());
  return steps;
}

// The expected indices are the puts and gets that succeeded since the last init, modulo 256. 300
// pairs leave both at 300 - 256 = 44; 250 puts, 240 gets and 20 more puts leave head at 270 - 256
// = 14 and tail at 240, with 30 bytes queued. Refused operations do not count, so 257 puts leave
// head at 0.
std::vector<RingCase> Cases() {
  return {
      {"FreshQueueIsEmpty", {{Op::Get, 1}}, 0, 0, 0},
      {"FillsAll256SlotsThenRefuses", {{Op::Put, 256}, {Op::Put, 1}}, 0, 0, 1},
      {"FullQueueGivesBackAll256InOrder", {{Op::Put, 257}, {Op::Get, 256}, {Op::Get, 1}}, 0, 0, 0},
      {"GetFromFullFreesOneSlot", {{Op::Put, 256}, {Op::Get, 1}, {Op::Put, 1}}, 1, 1, 1},
      {"IndicesWrapAfter300Pairs", Repeat({{Op::Put, 1}, {Op::Get, 1}}, 300), 44, 44, 0},
      {"FullAcrossTheWrap", {{Op::Put, 200}, {Op::Get, 200}, {Op::Put, 256}, {Op::Put, 1}}, 200, 200, 1},
      {"PartlyFilledAcrossTheWrap", {{Op::Put, 250}, {Op::Get, 240}, {Op::Put, 20}}, 14, 240, 0},
      {"InitEmptiesAFilledQueue", {{Op::Put, 10}, {Op::Init, 1}, {Op::Get, 1}}, 0, 0, 0},
      {"InitEmptiesAFullQueue", {{Op::Put, 256}, {Op::Init, 1}, {Op::Put, 1}}, 1, 0, 0},
  };
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ByteRing, RingTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<RingCase>& info) { return info.param.name; });

TEST(ByteRing, InitLeavesTheStorageAsItWas) {
  uint8_t storage[kCapacity];
  // Gives each slot a different value, so a slot that is cleared or moved shows up.
  for (std::size_t i = 0; i < kCapacity; i++) storage[i] = static_cast<uint8_t>(i ^ 0x5A);
  circular_buf_t ring;
  // A used state that init has to replace: if the indices or the flag survived, the get at the end
  // could hand out a byte.
  ring.head = 17;
  ring.tail = 3;
  ring.full = 1;
  circular_buf_init(&ring, storage);
  for (std::size_t i = 0; i < kCapacity; i++) {
    ASSERT_EQ(storage[i], static_cast<uint8_t>(i ^ 0x5A)) << "slot " << i;
  }
  uint8_t got = kUntouched;
  EXPECT_EQ(circular_buf_get(&ring, &got), 0);
  EXPECT_EQ(got, kUntouched);
}

}  // namespace

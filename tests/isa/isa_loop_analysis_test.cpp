// The code analyses behind fast-forward of loops: how many passes of a
// counted poll stay alike, and where a pass's stores land. A wrong answer
// here changes results, so the cases sit right at the edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "isa/counter_loop.h"
#include "isa/idle_watch.h"
#include "isa/pass_stores.h"

namespace {

using bench::IdleWatch;

constexpr std::uint32_t kBase = 0x1000;

// Thumb halfwords placed at kBase; blocks are (first halfword, count).
struct Code {
  std::vector<std::uint8_t> bytes;
  explicit Code(const std::vector<std::uint16_t>& halfwords) {
    for (std::uint16_t h : halfwords) {
      bytes.push_back(static_cast<std::uint8_t>(h));
      bytes.push_back(static_cast<std::uint8_t>(h >> 8));
    }
  }
  static const std::uint8_t* at(const void* self, std::uint32_t address) {
    const auto* c = static_cast<const Code*>(self);
    return address >= kBase && address - kBase < c->bytes.size() ? &c->bytes[address - kBase] : nullptr;
  }
  std::vector<IdleWatch::Block> blocks(const std::vector<std::pair<unsigned, unsigned>>& spans) const {
    std::vector<IdleWatch::Block> out;
    for (const auto& [first, count] : spans) out.push_back(IdleWatch::Block{kBase + 2 * first, 2 * count});
    return out;
  }
};

// Halfwords used below.
constexpr std::uint16_t kLdrR3R1 = 0x684B;   // ldr r3, [r1, #4]
constexpr std::uint16_t kLsls = 0x07C0;      // lsls r0, r0, #31
constexpr std::uint16_t kBpl = 0xD504;       // bpl (out of the loop)
constexpr std::uint16_t kSubsR2 = 0x3A01;    // subs r2, #1
constexpr std::uint16_t kBne = 0xD1F9;       // bne (back to the head)
constexpr std::uint16_t kAddsR4 = 0x3401;    // adds r4, #1
constexpr std::uint16_t kCmpR4R5 = 0x42AC;   // cmp r4, r5
constexpr std::uint16_t kMovsR5 = 0x2564;    // movs r5, #100
constexpr std::uint16_t kLdrIndexed = 0x5888;  // ldr r0, [r1, r2]
constexpr std::uint16_t kItNe = 0xBF18;      // it ne
constexpr std::uint16_t kIttNe = 0xBF1C;     // itt ne
constexpr std::uint16_t kMovR4R5 = 0x462C;   // mov r4, r5

IdleWatch::State regsWith(std::initializer_list<std::pair<unsigned, std::uint32_t>> values) {
  IdleWatch::State s{};
  s[13] = 0x20007F00;  // SP
  for (const auto& [n, v] : values) s[n] = v;
  return s;
}

TEST(IsaLoopAnalysis, CountedPollSkipsUpToTheLastPassesBeforeItsBoundOrNotAtAll) {
  const Code poll({kLdrR3R1, kLsls, kBpl, kSubsR2, kBne});
  const Code upTo({kAddsR4, kCmpR4R5, kBne});
  const Code boundWritten({kMovsR5, kAddsR4, kCmpR4R5, kBne});
  const Code counterAsIndex({kLdrIndexed, kSubsR2, kBne});
  const Code twoSteps({kSubsR2, kSubsR2, kBne});
  const Code itAside({kLdrR3R1, kLsls, kItNe, kMovR4R5, kSubsR2, kBne});
  const Code itOnCounter({kLdrR3R1, kLsls, kIttNe, kMovR4R5, kSubsR2, kBne});
  struct Case {
    const char* what;
    const Code& code;
    std::vector<std::pair<unsigned, unsigned>> spans;
    unsigned counter;
    std::int32_t step;
    IdleWatch::State regs;
    std::uint64_t passes;
  };
  const Case cases[] = {
      // subs r2, #1 ends the loop at 0: the skipped passes stop with 2 left.
      {"count down from 1000", poll, {{0, 3}, {3, 2}}, 2, -1, regsWith({{2, 1000}}), 998},
      {"count down, one pass to skip", poll, {{0, 3}, {3, 2}}, 2, -1, regsWith({{2, 3}}), 1},
      {"count down, nothing left to skip", poll, {{0, 3}, {3, 2}}, 2, -1, regsWith({{2, 2}}), 0},
      {"code steps by 1, counter moved by 2", poll, {{0, 3}, {3, 2}}, 2, -2, regsWith({{2, 1000}}), 0},
      // adds r4, #1 ; cmp r4, r5: the pass that reaches r5 is the engine's.
      {"count up to a bound in a register", upTo, {{0, 3}}, 4, 1, regsWith({{4, 10}, {5, 100}}), 89},
      {"bound register written in the loop", boundWritten, {{0, 4}}, 4, 1, regsWith({{4, 10}, {5, 100}}), 0},
      {"counter used as an index", counterAsIndex, {{0, 3}}, 2, -1, regsWith({{2, 1000}}), 0},
      {"two steps a pass", twoSteps, {{0, 3}}, 2, -2, regsWith({{2, 1000}}), 0},
      // A conditional mov away from the counter; the step after the IT block runs every pass.
      {"IT block beside the counter", itAside, {{0, 6}}, 2, -1, regsWith({{2, 1000}}), 998},
      // itt: the step is the second conditional instruction, so not every pass's.
      {"IT block over the step", itOnCounter, {{0, 6}}, 2, -1, regsWith({{2, 1000}}), 0},
      // The sign boundary is a point too: a count up through 2^31 stops short.
      {"count up toward the sign bit", upTo, {{0, 3}}, 4, 1, regsWith({{4, 0x7FFFFFF0u}, {5, 0x90000000u}}), 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bench::counterPassesAlike(c.code.blocks(c.spans), &Code::at, &c.code, c.counter, c.step, c.regs),
              c.passes);
  }
}

// The cache decodes a loop once, but code rewritten at the same addresses
// (SRAM) or another counter is looked at afresh.
TEST(IsaLoopAnalysis, CachedCounterLoopFollowsRewrittenCodeAndAnotherCounter) {
  constexpr std::uint16_t kCmpR4Imm50 = 0x2C32;  // cmp r4, #50
  const Code toRegister({kAddsR4, kCmpR4R5, kBne});
  const Code toFifty({kAddsR4, kCmpR4Imm50, kBne});
  const Code countDown({kSubsR2, kCmpR4R5, kBne});
  const IdleWatch::State regs = regsWith({{2, 1000}, {4, 10}, {5, 100}});
  bench::CounterLoopCache cache;
  const auto passes = [&](const Code& code, unsigned counter, std::int32_t step) {
    return cache.passesAlike(code.blocks({{0, 3}}), &Code::at, &code, counter, step, regs);
  };
  EXPECT_EQ(passes(toRegister, 4, 1), 89u);
  EXPECT_EQ(passes(toRegister, 4, 1), 89u) << "decoded once, the same answer";
  EXPECT_EQ(passes(toFifty, 4, 1), 39u) << "the bound rewritten in place";
  EXPECT_EQ(passes(countDown, 4, 1), 0u) << "r4 no longer steps";
  EXPECT_EQ(passes(countDown, 2, -1), 998u) << "another counter: r2 steps and nothing compares it until 0";
  for (const Code* code : {&toRegister, &toFifty}) {
    EXPECT_EQ(cache.passesAlike(code->blocks({{0, 3}}), &Code::at, code, 4, 1, regs),
              bench::counterPassesAlike(code->blocks({{0, 3}}), &Code::at, code, 4, 1, regs));
  }
}

TEST(IsaLoopAnalysis, StoreWindowCoversStackAndFixedStoresAndRefusesTheRest) {
  constexpr std::uint32_t kSram = 0x20000000, kSramEnd = 0x20008000;
  constexpr std::uint16_t kPush = 0xB510;       // push {r4, lr}
  constexpr std::uint16_t kPop = 0xBD10;        // pop {r4, pc}
  constexpr std::uint16_t kStrSp = 0x9301;      // str r3, [sp, #4]
  constexpr std::uint16_t kStrR5 = 0x602B;      // str r3, [r5]
  constexpr std::uint16_t kLdrR5 = 0x4D01;      // ldr r5, [pc, #4]
  constexpr std::uint16_t kStrIndexed = 0x5088;  // str r0, [r1, r2]
  constexpr std::uint16_t kPushR5 = 0xB520;     // push {r5, lr}
  constexpr std::uint16_t kPopR5 = 0xBD20;      // pop {r5, pc}
  constexpr std::uint16_t kStrSp0 = 0x9300;     // str r3, [sp]
  struct Case {
    const char* what;
    std::vector<std::uint16_t> code;
    std::uint32_t r5;
    bool ok;
    std::int32_t lo, hi;  // relative to SP
  };
  const Case cases[] = {
      {"push and pop", {kPush, kPop}, 0, true, -8, 0},
      {"stack local after a push", {kPush, kStrSp, kPop}, 0, true, -8, -8 + 8},
      {"store to a peripheral through an unchanged base", {kStrSp, kStrR5}, 0x40040000, true, 4, 8},
      {"store to SRAM through an unchanged base", {kStrSp, kStrR5}, 0x20007F40, true, 4, 0x40 + 4},
      {"base loaded inside the pass", {kLdrR5, kStrR5}, 0x20007F40, false, 0, 0},
      {"register offset", {kStrIndexed}, 0, false, 0, 0},
      // A call that saves and restores the base leaves its address known.
      {"base saved and restored by a call", {kStrR5, kPushR5, kPopR5}, 0x20007F40, true, -8, 0x40 + 4},
      {"base loaded between its push and pop", {kPushR5, kLdrR5, kStrR5, kPopR5}, 0x20007F40, false, 0, 0},
      {"base's slot stored over before the pop", {kPushR5, kStrSp0, kPopR5, kStrR5}, 0x20007F40, false, 0, 0},
      {"base popped from another register's slot", {kPush, kPopR5, kStrR5}, 0x20007F40, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Code code(c.code);
    IdleWatch::State regs = regsWith({{5, c.r5}});
    std::uint32_t lo = 0, hi = 0;
    const bool ok = bench::passStoreWindow(code.blocks({{0, static_cast<unsigned>(c.code.size())}}), &Code::at, &code,
                                           regs, kSram, kSramEnd, lo, hi);
    ASSERT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_EQ(static_cast<std::int64_t>(lo) - regs[13], c.lo);
    EXPECT_EQ(static_cast<std::int64_t>(hi) - regs[13], c.hi);
  }
}

// A watch over a poll loop whose head block is at kHead and whose pass
// reads kRegister; `regs` is what the watch reads at the head.
class PollLoopWatch : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kHead = 0x1000, kRegister = 0x40040000;
  static constexpr std::uint16_t kReject = 0x8000, kStore = 0x4000;

  static void read(void* self, IdleWatch::State& out) { out = static_cast<PollLoopWatch*>(self)->regs; }
  static const std::uint8_t* noCode(const void*, std::uint32_t) { return nullptr; }

  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(0x8000);
  IdleWatch::State regs = regsWith({});
  std::uint64_t cycles = 0, insns = 0;
  IdleWatch watch{sram.data(), 0x20000000, static_cast<std::uint32_t>(sram.size()), &read, &noCode, this};
};

// A poll loop of one block that reads one register. The watch confirms it
// after two alike passes; after a slice boundary (pause) one pass reading
// the same value takes it up again, while a pass that reads another value,
// other registers or a reset (an event) starts the look afresh.
TEST_F(PollLoopWatch, ALoopLeftAtASliceBoundaryIsTakenUpAfterOnePassThatReadsTheSame) {
  // The head block starts, then reads; one pass is 10 cycles.
  const auto pass = [&](std::uint32_t value) {
    const auto loop = watch.atBlock(kHead, 6, 0, kReject, kStore, cycles, insns);
    watch.noteRead(kRegister, value, 4, false);
    cycles += 10;
    insns += 3;
    return loop;
  };
  const auto confirm = [&] {
    watch.reset();
    watch.noteRead(kRegister, 0, 4, false);
    watch.noteRead(kRegister, 0, 4, false);  // the same read again arms the watch
    ASSERT_TRUE(watch.armed());
    for (int i = 0; i < 3 && !pass(0); ++i) {
    }
    watch.skipped();
  };

  confirm();
  watch.pause();
  ASSERT_TRUE(watch.canResume(kHead));
  watch.resume(kHead, 6, 0, kStore, cycles, insns);
  watch.noteRead(kRegister, 0, 4, false);
  cycles += 10;
  insns += 3;
  const auto loop = pass(0);
  ASSERT_TRUE(loop.has_value()) << "one pass alike after the pause";
  EXPECT_EQ(loop->cycles, 10u);

  confirm();
  watch.pause();
  watch.resume(kHead, 6, 0, kStore, cycles, insns);
  watch.noteRead(kRegister, 1, 4, false);  // the register changed across the boundary
  cycles += 10;
  insns += 3;
  EXPECT_FALSE(pass(1).has_value()) << "a pass reading another value confirms nothing";

  confirm();
  watch.pause();
  regs[4] = 7;
  watch.resume(kHead, 6, 0, kStore, cycles, insns);
  watch.noteRead(kRegister, 0, 4, false);
  cycles += 10;
  insns += 3;
  EXPECT_FALSE(pass(0).has_value()) << "other registers at the head: no loop taken up";
  regs[4] = 0;

  confirm();
  watch.reset();
  EXPECT_FALSE(watch.canResume(kHead)) << "an event forgets the loop";
  confirm();
  EXPECT_FALSE(watch.canResume(kHead)) << "nothing to take up before a pause";
}

// A counted poll (r2 steps by -1 a pass) left at a slice boundary: taken up
// with its counter wherever it stands, one pass that moves it by the same
// step confirms it again; a pass with another step does not. The caller
// skips from the registers the loop comes with.
TEST_F(PollLoopWatch, ACountedLoopIsTakenUpWithItsCounterMovedOn) {
  regs[2] = 1000;
  // A pass: the head block, a read, and the counter's step at its end.
  const auto pass = [&](std::int32_t step) {
    const auto loop = watch.atBlock(kHead, 6, 0, kReject, kStore, cycles, insns);
    watch.noteRead(kRegister, 0, 4, false);
    regs[2] += static_cast<std::uint32_t>(step);
    cycles += 10;
    insns += 3;
    return loop;
  };
  for (std::int32_t secondStep : {-1, -2}) {
    SCOPED_TRACE(testing::Message() << "step after the pause " << secondStep);
    watch.reset();
    watch.noteRead(kRegister, 0, 4, false);
    watch.noteRead(kRegister, 0, 4, false);
    ASSERT_TRUE(watch.armed());
    std::optional<IdleWatch::Loop> found;
    for (int i = 0; i < 4 && !found; ++i) found = pass(-1);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->counter, 2u);
    ASSERT_NE(found->regs, nullptr);
    IdleWatch::State atHead = regs;
    atHead[2] += 1;  // the pass that confirmed it stepped on after the head
    EXPECT_EQ(*found->regs, atHead) << "the loop comes with the registers read at its head";
    regs[2] = 500;  // the caller skipped passes
    watch.skipped(regs[2]);
    regs[2] -= 3;  // and the engine ran three more before the boundary
    watch.pause();
    ASSERT_TRUE(watch.canResume(kHead));
    watch.resume(kHead, 6, 0, kStore, cycles, insns);
    watch.noteRead(kRegister, 0, 4, false);
    regs[2] += static_cast<std::uint32_t>(secondStep);
    cycles += 10;
    insns += 3;
    const auto loop = pass(-1);
    if (secondStep == -1) {
      ASSERT_TRUE(loop.has_value()) << "one pass with the same step after the pause";
      EXPECT_EQ(loop->counter, 2u);
      EXPECT_EQ(loop->step, -1);
    } else {
      EXPECT_FALSE(loop.has_value()) << "a pass with another step confirms nothing";
    }
  }
}

}  // namespace

// The scheduler with scripted boards: arbitration between boards that ask
// for the bus at the same moment, frames seen by every board at their end
// bit, and agreement with one bus and all boards on a single timeline.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

#include "bus/can_bus.h"
#include "fleet.h"
#include "scripted_board.h"

using bench::BusRecord;
using bench::CanBus;
using bench::Fleet;
using bench::FrameOutcome;
using bench::picosFromMicros;
using bench::picosFromMillis;
using namespace fleettest;

namespace {

using Script = std::function<void(std::vector<ScriptedBoard*>&)>;

struct Outcome {
  std::vector<BusRecord> records;
  std::vector<std::vector<Seen>> received;
  std::vector<std::vector<Picos>> sent;
};

// Boards named `names`, set up by `setup`, run to `end`: by the fleet,
// attached in the order `order` gives (indices into names), or all on one
// timeline with one bus.
Outcome runFleet(const std::vector<std::string>& names, const Script& setup, Picos end,
                 std::vector<std::size_t> order = {}) {
  std::vector<std::unique_ptr<ScriptedBoard>> boards;
  std::vector<ScriptedBoard*> raw;
  for (const auto& n : names) {
    boards.push_back(std::make_unique<ScriptedBoard>(n));
    raw.push_back(boards.back().get());
  }
  setup(raw);
  if (order.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) order.push_back(i);
  }
  Fleet fleet(ScriptedBoard::kRate);
  for (std::size_t i : order) fleet.add(*raw[i]);
  fleet.runUntil(end);
  EXPECT_EQ(fleet.now(), end);
  for (auto* b : raw) EXPECT_GE(b->now(), end) << b->name() << " was left behind";
  Outcome out{fleet.bus().records(), {}, {}};
  for (auto* b : raw) {
    out.received.push_back(b->received());
    out.sent.push_back(b->sentAt());
  }
  return out;
}

Outcome runReference(const std::vector<std::string>& names, const Script& setup, Picos end) {
  bench::Timeline timeline;
  std::vector<std::unique_ptr<ScriptedBoard>> boards;
  std::vector<ScriptedBoard*> raw;
  for (const auto& n : names) {
    boards.push_back(std::make_unique<ScriptedBoard>(n, &timeline));
    raw.push_back(boards.back().get());
  }
  setup(raw);
  CanBus bus(timeline, ScriptedBoard::kRate);
  bus.setPeerAcknowledges(false);
  for (auto* b : raw) bus.attach(b->can(), b->name());
  timeline.advanceTo(end);
  Outcome out{bus.records(), {}, {}};
  for (auto* b : raw) {
    out.received.push_back(b->received());
    out.sent.push_back(b->sentAt());
  }
  for (auto* b : raw) bus.detach(b->can());
  return out;
}

std::string describeRecords(const std::vector<BusRecord>& records) {
  std::ostringstream os;
  for (const auto& r : records) {
    os << "  " << r.start << " - " << r.end << " " << r.sender << " " << r.frame << " "
       << bench::toString(r.outcome) << "\n";
  }
  return os.str();
}

void expectSameOutcome(const Outcome& fleet, const Outcome& reference, const std::vector<std::string>& names) {
  auto same = [](const BusRecord& a, const BusRecord& b) {
    return a.frame == b.frame && a.sender == b.sender && a.start == b.start && a.end == b.end &&
           a.outcome == b.outcome;
  };
  const bool recordsAgree = fleet.records.size() == reference.records.size() &&
                            std::equal(fleet.records.begin(), fleet.records.end(), reference.records.begin(), same);
  EXPECT_TRUE(recordsAgree) << "the fleet's bus carried\n"
                            << describeRecords(fleet.records) << "the single-timeline bus carried\n"
                            << describeRecords(reference.records);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(fleet.received[i], reference.received[i]) << names[i] << " received other frames or at other times";
    EXPECT_EQ(fleet.sent[i], reference.sent[i]) << names[i] << " finished its transmissions at other times";
  }
}

Picos frameEnd(const BusRecord& r) {
  return r.start + bench::bitsToPicos(bench::frameBits(r.frame).throughEndOfFrame(), r.bitRate);
}

std::uint64_t uniformIn(std::mt19937& rng, std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}

// A board's part of random traffic: it starts within half a millisecond,
// asks for `frames` frames in bursts at random moments, and answers
// identifier 0x123 with 0x124 + index.
void scriptRandomTraffic(ScriptedBoard& board, std::mt19937& rng, int frames, std::uint32_t index) {
  auto uniform = [&](std::uint64_t lo, std::uint64_t hi) { return uniformIn(rng, lo, hi); };
  board.startAt(uniform(0, picosFromMicros(500)));
  for (int k = 0; k < frames; ++k) {
    // Requests land close together so that they contend.
    const Picos when = picosFromMicros(uniform(0, 60)) * 500 + uniform(0, 3) * picosFromMicros(7);
    // Mostly short standard frames: their ends come soonest after their starts.
    const bool ext = uniform(0, 3) == 0;
    CanFrame f = ext ? CanFrame::extendedId(static_cast<std::uint32_t>(uniform(0, 0x1FFFFFFF)))
                     : CanFrame::standard(static_cast<std::uint32_t>(uniform(0, 0x7FF)));
    f.dlc = static_cast<std::uint8_t>(uniform(0, 1) == 0 ? uniform(0, 1) : uniform(0, 8));
    for (unsigned d = 0; d < f.dlc; ++d) f.data[d] = static_cast<std::uint8_t>(uniform(0, 255));
    board.sendAt(when, static_cast<unsigned>(uniform(1, 8)), f);
  }
  board.replyTo(0x123, picosFromMicros(uniform(0, 300)), 8,
                CanFrame::standard(0x124 + index, {static_cast<std::uint8_t>(index)}));
}

}  // namespace

namespace fleettest {
void PrintTo(const Seen& s, std::ostream* os) { *os << s.frame << "@" << s.at; }
}  // namespace fleettest

// Two boards ask for the bus in the same picosecond: the lower identifier
// goes first, whatever the order the scheduler runs them in. A third asks a
// picosecond later: it missed that arbitration even when it ran first and
// is ahead of the others, and wins the next one.
struct SameBitCase {
  const char* label;
  std::vector<std::size_t> order;  // into {high, low, late}
};

void PrintTo(const SameBitCase& c, std::ostream* os) { *os << c.label; }

class SameBitArbitration : public ::testing::TestWithParam<SameBitCase> {};

TEST_P(SameBitArbitration, LowerIdentifierWinsAndALaterRequestWaits) {
  const std::vector<std::string> names{"high", "low", "late"};
  const Picos t0 = picosFromMillis(1);
  const Script setup = [&](std::vector<ScriptedBoard*>& b) {
    for (auto* x : b) x->startAt(0);
    b[0]->sendAt(t0, 1, CanFrame::standard(0x300, {0x33}));
    b[1]->sendAt(t0, 1, CanFrame::standard(0x100, {0x11}));
    b[2]->sendAt(t0 + 1, 1, CanFrame::standard(0x050, {0x05}));
  };
  const Outcome out = runFleet(names, setup, picosFromMillis(5), GetParam().order);
  ASSERT_EQ(out.records.size(), 3u) << describeRecords(out.records);
  EXPECT_EQ(out.records[0].sender, "low");
  EXPECT_EQ(out.records[0].start, t0) << "the winner starts at the moment both asked";
  EXPECT_EQ(out.records[1].sender, "late") << "the later request takes the next arbitration";
  EXPECT_EQ(out.records[1].start, out.records[0].end);
  EXPECT_EQ(out.records[2].sender, "high");
  EXPECT_EQ(out.records[2].start, out.records[1].end);
  for (const auto& r : out.records) EXPECT_EQ(r.outcome, FrameOutcome::Delivered);
  expectSameOutcome(out, runReference(names, setup, picosFromMillis(5)), names);
}

INSTANTIATE_TEST_SUITE_P(Orders, SameBitArbitration,
                         ::testing::Values(SameBitCase{"HighFirst", {0, 1, 2}}, SameBitCase{"LowFirst", {1, 0, 2}},
                                           SameBitCase{"LateFirst", {2, 0, 1}}, SameBitCase{"LateBetween", {1, 2, 0}}),
                         [](const auto& info) { return std::string(info.param.label); });

// One board's frame reaches every other board at its end-of-frame bit, and
// the sender learns it went through at the same moment. Every receiver
// answers at once; the answers contend for the bus as soon as it is free.
TEST(FleetScheduler, FrameIsSeenByEveryBoardAtItsEndBit) {
  const std::vector<std::string> names{"a", "b", "c", "d", "e"};
  const Picos t0 = picosFromMicros(2345);
  const CanFrame first = CanFrame::extendedId(0x1F020080, {1, 2, 3, 4, 5, 6, 7, 8});
  const Script setup = [&](std::vector<ScriptedBoard*>& b) {
    for (auto* x : b) x->startAt(0);
    b[0]->sendAt(t0, 1, first);
    for (std::uint32_t i = 1; i < b.size(); ++i) {
      b[i]->replyTo(first.id, 0, 1, CanFrame::standard(0x700 - i, {static_cast<std::uint8_t>(i)}));
    }
  };
  const Outcome out = runFleet(names, setup, picosFromMillis(10));
  ASSERT_EQ(out.records.size(), 5u) << describeRecords(out.records);
  const BusRecord& r = out.records[0];
  EXPECT_EQ(r.start, t0);
  const Picos end = frameEnd(r);
  ASSERT_EQ(out.sent[0].size(), 1u);
  EXPECT_EQ(out.sent[0][0], end) << "the sender's transmit interrupt";
  for (std::size_t i = 1; i < names.size(); ++i) {
    ASSERT_FALSE(out.received[i].empty()) << names[i] << " never saw the frame";
    EXPECT_EQ(out.received[i][0].frame, first);
    EXPECT_EQ(out.received[i][0].at, end) << names[i] << " saw the frame off its end bit";
  }
  // The replies follow back to back, lowest identifier first.
  for (std::size_t k = 1; k < out.records.size(); ++k) {
    EXPECT_EQ(out.records[k].start, out.records[k - 1].end) << "reply " << k << " waited for nothing";
    EXPECT_EQ(out.records[k].frame.id, 0x700u - (names.size() - k)) << describeRecords(out.records);
  }
  expectSameOutcome(out, runReference(names, setup, picosFromMillis(10)), names);
}

// The shortest frames, asked for at every phase of the scheduler's slices
// by a board that runs after the others: each still reaches the others at
// its end bit, never later.
TEST(FleetScheduler, ShortFramesAskedForAtAnyMomentReachEveryBoardAtTheirEndBit) {
  const std::vector<std::string> names{"a", "b", "sender"};
  const Script setup = [&](std::vector<ScriptedBoard*>& b) {
    for (auto* x : b) x->startAt(0);
    // Gaps from just past the previous frame to over a slice beyond it.
    Picos when = picosFromMillis(1);
    for (unsigned k = 0; k < 150; ++k) {
      b[2]->sendAt(when, 1, CanFrame::standard(0x7F0 + k % 8));
      when += picosFromMicros(420 + (53 * k) % 600) + k * 7919;
    }
  };
  const Outcome out = runFleet(names, setup, picosFromMillis(150));
  ASSERT_EQ(out.records.size(), 150u) << describeRecords(out.records);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(out.received[i].size(), 150u) << names[i];
    for (std::size_t k = 0; k < 150; ++k) {
      EXPECT_EQ(out.received[i][k].at, frameEnd(out.records[k])) << names[i] << " saw frame " << k << " late";
    }
  }
}

// A lone sender retransmits unacknowledged until its error counter makes it
// error passive and it waits out its suspension; then others join and ack.
TEST(FleetScheduler, LoneSenderMatchesTheReferenceThroughErrorsAndSuspension) {
  const std::vector<std::string> names{"alone", "late1", "late2"};
  const Script setup = [&](std::vector<ScriptedBoard*>& b) {
    b[0]->startAt(0);
    b[0]->sendAt(picosFromMicros(100), 1, CanFrame::extendedId(0x1F020000, {0xAA}));
    b[1]->startAt(picosFromMillis(20));
    b[2]->startAt(picosFromMillis(20) + picosFromMicros(3));
    b[2]->sendAt(picosFromMillis(25), 2, CanFrame::standard(0x10, {}));
    b[1]->stopAt(picosFromMillis(26));
  };
  const Outcome out = runFleet(names, setup, picosFromMillis(40));
  std::size_t ackErrors = 0;
  for (const auto& r : out.records) ackErrors += r.outcome == FrameOutcome::AckError;
  EXPECT_GT(ackErrors, 16u) << "the lone sender should have gone error passive";
  expectSameOutcome(out, runReference(names, setup, picosFromMillis(40)), names);
}

// Random traffic: bursts of requests from every board at random moments,
// answers to some identifiers, boards leaving and rejoining the bus. The
// fleet and the single-timeline bus carry the same frames at the same times
// and every board receives the same frames at the same times.
class RandomTraffic : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomTraffic, AgreesWithTheSingleTimelineBus) {
  const std::vector<std::string> names{"n0", "n1", "n2", "n3"};
  const unsigned seed = GetParam();
  const Script setup = [&](std::vector<ScriptedBoard*>& b) {
    std::mt19937 rng(seed);
    auto uniform = [&](std::uint64_t lo, std::uint64_t hi) { return uniformIn(rng, lo, hi); };
    for (std::size_t i = 0; i < b.size(); ++i) scriptRandomTraffic(*b[i], rng, 25, static_cast<std::uint32_t>(i));
    b[0]->sendAt(picosFromMillis(3), 7, CanFrame::standard(0x123, {}));
    b[1]->sendAt(picosFromMillis(17), 7, CanFrame::standard(0x123, {1}));
    const Picos leave = picosFromMicros(uniform(2000, 20000));
    b[2]->stopAt(leave);
    b[2]->startAt(leave + picosFromMicros(uniform(1, 3000)));
  };
  const Outcome out = runFleet(names, setup, picosFromMillis(40));
  std::size_t backToBack = 0;
  for (std::size_t k = 1; k < out.records.size(); ++k) backToBack += out.records[k].start == out.records[k - 1].end;
  EXPECT_GT(backToBack, 10u) << "too little contention to tell anything";
  expectSameOutcome(out, runReference(names, setup, picosFromMillis(40)), names);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomTraffic, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

TEST(FleetScheduler, RefusesABoardBehindTheBusOrAlreadyOnOne) {
  Fleet fleet;
  ScriptedBoard early("early");
  fleet.runUntil(picosFromMillis(1));
  EXPECT_THROW(fleet.add(early), std::logic_error);

  bench::Timeline other;
  CanBus bus(other, 125000);
  ScriptedBoard taken("taken");
  taken.runUntil(picosFromMillis(2));
  bus.attach(taken.can(), "taken");
  EXPECT_THROW(fleet.add(taken), std::logic_error);
  bus.detach(taken.can());
}

// --- boards with a second controller -------------------------------------------

namespace {

using bench::Can1Wiring;

struct Wired {
  std::string name;
  Can1Wiring can1;
};

struct TwoBusOutcome {
  std::vector<BusRecord> records[2];
  // Per board: what its CAN0 and its CAN1 handed the program, and when each
  // finished a transmission.
  std::vector<std::vector<Seen>> received0, received1;
  std::vector<std::vector<Picos>> sent0, sent1;
};

// Gets each board's CAN0 and CAN1 side to script.
using TwinScript = std::function<void(std::vector<ScriptedBoard*>& can0, std::vector<ScriptedBoard*>& can1)>;

struct Twins {
  std::vector<std::unique_ptr<ScriptedBoard>> owned;
  std::vector<ScriptedBoard*> can0, can1;

  // With `shared`, every controller on that one timeline.
  Twins(const std::vector<Wired>& boards, bench::Timeline* shared) {
    for (const Wired& w : boards) {
      owned.push_back(std::make_unique<ScriptedBoard>(w.name, shared));
      ScriptedBoard& main = *owned.back();
      owned.push_back(std::make_unique<ScriptedBoard>(Fleet::can1Name(w.name), &main.timeline()));
      main.setCan1(*owned.back());
      can0.push_back(&main);
      can1.push_back(owned.back().get());
    }
  }

  void collect(TwoBusOutcome& out) const {
    for (std::size_t i = 0; i < can0.size(); ++i) {
      out.received0.push_back(can0[i]->received());
      out.received1.push_back(can1[i]->received());
      out.sent0.push_back(can0[i]->sentAt());
      out.sent1.push_back(can1[i]->sentAt());
    }
  }
};

TwoBusOutcome runTwoBusFleet(const std::vector<Wired>& boards, const TwinScript& setup, Picos end) {
  Twins twins(boards, nullptr);
  setup(twins.can0, twins.can1);
  Fleet fleet(ScriptedBoard::kRate);
  for (std::size_t i = 0; i < boards.size(); ++i) fleet.add(*twins.can0[i], boards[i].can1);
  fleet.runUntil(end);
  EXPECT_EQ(fleet.now(), end);
  TwoBusOutcome out;
  out.records[0] = fleet.bus(0).records();
  if (fleet.busCount() > 1) out.records[1] = fleet.bus(1).records();
  twins.collect(out);
  return out;
}

TwoBusOutcome runTwoBusReference(const std::vector<Wired>& boards, const TwinScript& setup, Picos end) {
  bench::Timeline timeline;
  Twins twins(boards, &timeline);
  setup(twins.can0, twins.can1);
  CanBus bus0(timeline, ScriptedBoard::kRate);
  CanBus bus1(timeline, ScriptedBoard::kRate);
  bus0.setPeerAcknowledges(false);
  bus1.setPeerAcknowledges(false);
  for (std::size_t i = 0; i < boards.size(); ++i) {
    bus0.attach(twins.can0[i]->can(), boards[i].name);
    if (boards[i].can1 != Can1Wiring::Off) {
      CanBus& bus = boards[i].can1 == Can1Wiring::Same ? bus0 : bus1;
      bus.attach(twins.can1[i]->can(), Fleet::can1Name(boards[i].name));
    }
  }
  timeline.advanceTo(end);
  TwoBusOutcome out;
  out.records[0] = bus0.records();
  out.records[1] = bus1.records();
  twins.collect(out);
  for (ScriptedBoard* b : twins.can0) bus0.detach(b->can());
  for (ScriptedBoard* b : twins.can1) {
    bus0.detach(b->can());
    bus1.detach(b->can());
  }
  return out;
}

void expectSameTwoBusOutcome(const TwoBusOutcome& fleet, const TwoBusOutcome& reference,
                             const std::vector<Wired>& boards) {
  for (unsigned n = 0; n < 2; ++n) {
    SCOPED_TRACE("bus " + std::to_string(n));
    expectSameOutcome(Outcome{fleet.records[n], {}, {}}, Outcome{reference.records[n], {}, {}}, {});
  }
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const std::string& name = boards[i].name;
    EXPECT_EQ(fleet.received0[i], reference.received0[i]) << name << "'s CAN0 received other frames or at other times";
    EXPECT_EQ(fleet.received1[i], reference.received1[i]) << name << "'s CAN1 received other frames or at other times";
    EXPECT_EQ(fleet.sent0[i], reference.sent0[i]) << name << "'s CAN0 finished its transmissions at other times";
    EXPECT_EQ(fleet.sent1[i], reference.sent1[i]) << name << "'s CAN1 finished its transmissions at other times";
  }
}

}  // namespace

// A board's CAN1 on the bus of its own CAN0 hears its frames and
// acknowledges them, as on a real bus, with no other node there; a CAN1 on
// the second bus reaches only the other controller there.
TEST(FleetScheduler, Can1HearsItsOwnCan0OnOneBusAndASecondBusStaysApart) {
  const std::vector<Wired> boards{{"alone", Can1Wiring::Same}, {"left", Can1Wiring::Second},
                                  {"right", Can1Wiring::Second}};
  const Picos t0 = picosFromMillis(1);
  const CanFrame own = CanFrame::standard(0x321, {0x01, 0x02});
  const CanFrame apart = CanFrame::extendedId(0x1F020000, {0xAB});
  const TwinScript setup = [&](std::vector<ScriptedBoard*>& can0, std::vector<ScriptedBoard*>& can1) {
    can0[0]->startAt(0);
    can1[0]->startAt(0);
    can1[1]->startAt(0);
    can1[2]->startAt(0);
    can0[0]->sendAt(t0, 1, own);
    can1[1]->sendAt(t0, 1, apart);
    can1[2]->replyTo(apart.id, picosFromMicros(10), 2, CanFrame::standard(0x55, {0x55}));
  };
  const TwoBusOutcome out = runTwoBusFleet(boards, setup, picosFromMillis(5));
  ASSERT_EQ(out.records[0].size(), 1u) << describeRecords(out.records[0]);
  EXPECT_EQ(out.records[0][0].sender, "alone");
  EXPECT_EQ(out.records[0][0].start, t0);
  EXPECT_EQ(out.records[0][0].outcome, FrameOutcome::Delivered) << "acknowledged by the board's own CAN1";
  ASSERT_EQ(out.received1[0].size(), 1u) << "alone's CAN1 never saw its CAN0's frame";
  EXPECT_EQ(out.received1[0][0].frame, own);
  EXPECT_EQ(out.received1[0][0].at, frameEnd(out.records[0][0]));
  EXPECT_EQ(out.sent0[0], std::vector<Picos>{frameEnd(out.records[0][0])});

  ASSERT_EQ(out.records[1].size(), 2u) << describeRecords(out.records[1]);
  EXPECT_EQ(out.records[1][0].sender, "left.can1");
  EXPECT_EQ(out.records[1][0].start, t0) << "the second bus arbitrates on its own";
  EXPECT_EQ(out.records[1][1].sender, "right.can1");
  for (const auto& r : out.records[1]) EXPECT_EQ(r.outcome, FrameOutcome::Delivered);
  EXPECT_TRUE(out.received0[0].empty()) << "a frame of the second bus reached bus 0";
  EXPECT_TRUE(out.received0[1].empty() && out.received0[2].empty()) << "the CAN0s of left and right are on no bus";
  expectSameTwoBusOutcome(out, runTwoBusReference(boards, setup, picosFromMillis(5)), boards);
}

// Random traffic on both buses from every controller, boards leaving and
// rejoining: the fleet agrees with both buses on one timeline.
class TwoBusRandomTraffic : public ::testing::TestWithParam<unsigned> {};

TEST_P(TwoBusRandomTraffic, AgreesWithBothBusesOnOneTimeline) {
  const std::vector<Wired> boards{{"n0", Can1Wiring::Same}, {"n1", Can1Wiring::Second},
                                  {"n2", Can1Wiring::Second}, {"n3", Can1Wiring::Off}};
  const unsigned seed = GetParam();
  const TwinScript setup = [&](std::vector<ScriptedBoard*>& can0, std::vector<ScriptedBoard*>& can1) {
    std::mt19937 rng(seed);
    auto uniform = [&](std::uint64_t lo, std::uint64_t hi) { return uniformIn(rng, lo, hi); };
    std::vector<ScriptedBoard*> all = can0;
    all.insert(all.end(), can1.begin(), can1.end());
    for (std::size_t i = 0; i < all.size(); ++i) scriptRandomTraffic(*all[i], rng, 15, static_cast<std::uint32_t>(i));
    can0[0]->sendAt(picosFromMillis(3), 7, CanFrame::standard(0x123, {}));
    can1[1]->sendAt(picosFromMillis(5), 7, CanFrame::standard(0x123, {1}));
    const Picos leave = picosFromMicros(uniform(2000, 20000));
    can1[2]->stopAt(leave);
    can1[2]->startAt(leave + picosFromMicros(uniform(1, 3000)));
  };
  const TwoBusOutcome out = runTwoBusFleet(boards, setup, picosFromMillis(40));
  for (unsigned n = 0; n < 2; ++n) {
    std::size_t backToBack = 0;
    for (std::size_t k = 1; k < out.records[n].size(); ++k) {
      backToBack += out.records[n][k].start == out.records[n][k - 1].end;
    }
    EXPECT_GT(backToBack, 5u) << "too little contention on bus " << n << " to tell anything";
  }
  for (const auto& r : out.records[1]) {
    EXPECT_TRUE(r.sender == "n1.can1" || r.sender == "n2.can1") << r.sender << " sent on the second bus";
  }
  for (const auto& r : out.records[0]) {
    EXPECT_TRUE(r.sender == "n0" || r.sender == "n0.can1" || r.sender == "n1" || r.sender == "n2" || r.sender == "n3")
        << r.sender << " sent on bus 0";
  }
  expectSameTwoBusOutcome(out, runTwoBusReference(boards, setup, picosFromMillis(40)), boards);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TwoBusRandomTraffic, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

TEST(FleetScheduler, RefusesCan1OnABoardWithoutOneAndNamesNoBusItLacks) {
  Fleet fleet;
  ScriptedBoard single("single");
  EXPECT_THROW(fleet.add(single, Can1Wiring::Second), std::logic_error);
  EXPECT_EQ(fleet.busCount(), 1u) << "a refused board leaves no bus behind";
  EXPECT_THROW(fleet.bus(1), std::out_of_range);
}

// An update through the adapter inside the fleet gives the same bus trace,
// flash, instruction and cycle counts with idle loops skipped as with every
// instruction run, and with slices cut short at random moments as with the
// scheduler's own; and the update's polling loops (the adapter waiting for
// an acknowledgement, the node's updater waiting for a frame) are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_images.h"
#include "fleet.h"
#include "imagefile/image.h"
#include "relay_client.h"
#include "slice_caps.h"

using bench::picosFromMillis;

namespace {

// Too large for an 11-bit identifier (0x7FF at most), so it can only travel in an extended frame.
constexpr std::uint32_t kSelectId = 0x1F028000;

std::string imageFolder() {
  const char* env = std::getenv("CANUP_ARM_IMAGES");
  // A variable that is set but empty counts as unset.
  return env != nullptr && *env != 0 ? env : bench::defaultImageFolder();
}

// The counters run on from power-on, so a stretch of the run is measured by subtracting two of
// these snapshots.
struct BoardResult {
  std::uint64_t instructions;
  std::uint64_t cycles;
  std::uint32_t pc;
  bench::Picos now;
  std::uint64_t skipped;
};

struct UpdateResult {
  std::string trace;
  std::vector<std::uint8_t> nodeFlash;
  BoardResult relay;
  BoardResult node;
  std::uint64_t relaySkippedInUpdate = 0;
  std::uint64_t relayRunInUpdate = 0;
  std::uint64_t bytesFromAdapter = 0;
  std::uint64_t slices = 0;
};

BoardResult resultOf(bench::IsaFleetBoard& b) {
  const auto s = b.isa().stats();
  // The initializers are positional and several fields share a type, so reordering the struct
  // without this line would swap values silently.
  return BoardResult{s.instructions, s.cycles, s.pc, b.now(), b.isa().skippedInstructions()};
}

UpdateResult runUpdate(const bench::ChainImages& images, bool fastForward,
                       std::optional<unsigned> capSeed = std::nullopt) {
  const std::vector<std::uint8_t> image =
      imagefile::ReadImageFile(images.folder() + "/pulsar_app.bin", 0x1000).bytes;
  bench::Fleet fleet;
  if (capSeed) fleettest::capSlicesAtRandom(fleet, *capSeed);
  auto relay = images.relay();
  auto node = images.node(1);
  for (bench::IsaFleetBoard* b : {relay.get(), node.get()}) {
    b->isa().setFastForward(fastForward);
    b->isa().powerOn();
    fleet.add(*b);
  }
  bench::RelayClient pc(fleet, *relay);
  fleet.runFor(picosFromMillis(100));
  pc.select(kSelectId, {bench::ChainImages::selectCodeOf(1)});
  bool ready = false;
  for (int i = 0; i < 40 && !ready; ++i) {
    ready = pc.ping();
    if (!ready) fleet.runFor(picosFromMillis(100));
  }
  EXPECT_TRUE(ready) << "the node never answered a ping after the select";
  const BoardResult before = resultOf(*relay);
  pc.download(0x1000, static_cast<std::uint32_t>(image.size()));
  pc.sendImage(image);
  const BoardResult after = resultOf(*relay);
  fleet.runFor(picosFromMillis(20));

  UpdateResult r;
  r.trace = fleettest::traceOf(fleet.bus());
  const auto& flash = node->chip().flash();
  r.nodeFlash.assign(flash.at(0), flash.at(0) + flash.size());
  r.relay = resultOf(*relay);
  r.node = resultOf(*node);
  r.relaySkippedInUpdate = after.skipped - before.skipped;
  r.relayRunInUpdate = after.instructions - before.instructions;
  r.bytesFromAdapter = pc.bytesFromAdapter();
  r.slices = fleet.slices();
  return r;
}

// The skipped count is left out on purpose, as it is the one field that differs between the modes.
void expectSame(const char* who, const BoardResult& a, const BoardResult& b) {
  SCOPED_TRACE(who);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(a.now, b.now);
}

void expectSameUpdate(const UpdateResult& a, const UpdateResult& b) {
  EXPECT_EQ(fleettest::firstDifference(a.trace, b.trace), "") << "bus trace";
  EXPECT_TRUE(a.nodeFlash == b.nodeFlash) << "the node's flash";
  EXPECT_EQ(a.bytesFromAdapter, b.bytesFromAdapter) << "bytes the adapter sent the PC";
  expectSame("relay", a.relay, b.relay);
  expectSame("node", a.node, b.node);
}

TEST(FleetFastForward, AnUpdateGivesTheSameResultsWithIdleLoopsSkipped) {
  const bench::ChainImages images(imageFolder());
  const UpdateResult fast = runUpdate(images, true);
  const UpdateResult slow = runUpdate(images, false);
  const std::vector<std::uint8_t> image =
      imagefile::ReadImageFile(images.folder() + "/pulsar_app.bin", 0x1000).bytes;
  ASSERT_TRUE(std::equal(image.begin(), image.end(), fast.nodeFlash.begin() + 0x1000)) << "the update failed";

  expectSameUpdate(fast, slow);
  EXPECT_EQ(slow.relay.skipped + slow.node.skipped, 0u);
  // The adapter spends the update waiting for acknowledgements.
  EXPECT_GT(fast.relaySkippedInUpdate, fast.relayRunInUpdate * 9 / 10)
      << "the adapter's acknowledgement wait was run, not skipped";
  EXPECT_GT(fast.node.skipped, fast.node.instructions / 2) << "the node's waits were run, not skipped";
}

// Where a slice ends is the scheduler's business: a block, a delay or a
// skipped idle loop that straddles the end must come out as if the slice
// had not ended there. Both with and without fast-forward.
TEST(FleetFastForward, SlicesCutShortAtRandomMomentsChangeNothing) {
  const bench::ChainImages images(imageFolder());
  for (const bool fastForward : {true, false}) {
    const UpdateResult plain = runUpdate(images, fastForward);
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE((fastForward ? "fast-forward, seed " : "every instruction run, seed ") + std::to_string(seed));
      const UpdateResult capped = runUpdate(images, fastForward, seed);
      EXPECT_GT(capped.slices, 2 * plain.slices) << "the caps hardly moved where slices end";
      expectSameUpdate(capped, plain);
    }
  }
}

// While every board idles (the adapter waiting for its serial line in a
// loop that reads only memory, the nodes in their delays), no frame can
// start: the fleet runs them in slices far longer than the lookahead, and
// they end where slices cut short leave them.
TEST(FleetFastForward, IdleBoardsRunInLongSlicesWithTheSameResults) {
  const bench::ChainImages images(imageFolder());
  struct Idle {
    std::uint64_t slices;
    std::vector<BoardResult> boards;
  };
  auto run = [&](std::optional<unsigned> capSeed) {
    bench::Fleet fleet;
    if (capSeed) fleettest::capSlicesAtRandom(fleet, *capSeed);
    std::vector<std::unique_ptr<bench::IsaFleetBoard>> boards;
    boards.push_back(images.relay());
    for (unsigned k = 1; k <= 3; ++k) boards.push_back(images.node(k));
    for (auto& b : boards) {
      b->isa().powerOn();
      fleet.add(*b);
    }
    fleet.runFor(picosFromMillis(100));  // start-up: clocks, controllers
    const std::uint64_t before = fleet.slices();
    fleet.runFor(bench::picosFromSeconds(2));
    Idle idle{fleet.slices() - before, {}};
    for (auto& b : boards) idle.boards.push_back(resultOf(*b));
    EXPECT_TRUE(fleet.bus().records().empty()) << "an idle fleet sent frames";
    return idle;
  };
  const Idle plain = run(std::nullopt);
  const Idle capped = run(7);
  const bench::Fleet reference;
  const std::uint64_t lookaheadSlices = bench::picosFromSeconds(2) / reference.lookahead();
  EXPECT_LT(plain.slices * 10, lookaheadSlices) << "idle boards were run a lookahead at a time";
  EXPECT_GT(capped.slices, lookaheadSlices) << "the caps hardly moved where slices end";
  ASSERT_EQ(plain.boards.size(), capped.boards.size());
  for (std::size_t i = 0; i < plain.boards.size(); ++i) {
    expectSame(i == 0 ? "relay" : ("node" + std::to_string(i)).c_str(), capped.boards[i], plain.boards[i]);
  }
}

}  // namespace

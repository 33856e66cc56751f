// Instruction-level boards of the arm build in one fleet: the adapter and
// sixteen nodes, each with its own select code. One node is selected and
// updated with pulsar; the other fifteen keep running hopper untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "board_clocks.h"
#include "board_images.h"
#include "chip/sysctl.h"
#include "chip/gpio.h"
#include "fleet.h"
#include "imagefile/image.h"
#include "protocol/can_update.h"
#include "relay_client.h"

using bench::picosFromMillis;
using bench::picosFromSeconds;
using bench::Picos;

namespace {

// Runs the same update once per clock setting and judges the bystanders from recordings rather
// than by asking them: a flash copy from before power-on, the times of LED changes gathered by a
// callback, and the bus log. The moment the reset call returns splits that log, with the chosen
// node allowed one kind of frame before it and another after. Boards are held so that the index of
// a node equals its number.
constexpr std::uint32_t kSelectId = 0x1F028000;
constexpr std::uint32_t kPulsarId = 1;

std::string imageFolder() {
  // An unset variable and an empty one both fall back to the default folder.
  const char* env = std::getenv("CANUP_ARM_IMAGES");
  return env != nullptr && *env != 0 ? env : bench::defaultImageFolder();
}

// One per board name; the copy is made once before power-on, the change times keep growing while
// the fleet runs.
struct NodeWatch {
  std::vector<std::uint8_t> flashAtStart;
  std::vector<Picos> ledChanges;  // PF1
};

// Every clock exact, or each board's drawn from a seed within its
// oscillator's trim and its crystal's tolerance.
class FleetNodes : public ::testing::TestWithParam<std::optional<std::uint64_t>> {};

TEST_P(FleetNodes, OneOfSixteenIsUpdatedAndTheOthersKeepRunningHopper) {
  const bench::ChainImages images(imageFolder());
  const std::vector<std::uint8_t> pulsar =
      imagefile::ReadImageFile(images.folder() + "/pulsar_app.bin", 0x1000).bytes;
  constexpr unsigned kNodes = 16;
  constexpr unsigned kChosen = 7;

  bench::Fleet fleet;
  std::vector<std::unique_ptr<bench::IsaFleetBoard>> boards;
  // The relay takes index 0, which is what makes boards[k] node k in the checks below.
  boards.push_back(images.relay());
  for (unsigned k = 1; k <= kNodes; ++k) boards.push_back(images.node(k));
  std::map<std::string, NodeWatch> watch;
  for (auto& b : boards) {
    // The board's name goes into the draw along with the seed, so one seed serves all boards;
    // without a seed the clocks are left alone.
    if (GetParam()) bench::applyClockDeviation(b->chip().sysctl(), bench::drawClockDeviation(*GetParam(), b->name()));
    // The callback below keeps this reference for the whole run. std::map leaves its elements in
    // place when later boards are inserted; a container that moves them would leave the reference
    // dangling.
    NodeWatch& w = watch[b->name()];
    const auto& flash = b->chip().flash();
    w.flashAtStart.assign(flash.at(0), flash.at(0) + flash.size());
    b->chip().gpio('F').onOutputChange([&w](const bench::GpioPort::PinChange& c) {
      if ((c.pins & 0x02) != 0) w.ledChanges.push_back(c.when);
    });
    b->isa().powerOn();
    fleet.add(*b);
  }

  bench::RelayClient pc(fleet, *boards[0]);
  fleet.runFor(picosFromMillis(100));
  pc.select(kSelectId, {bench::ChainImages::selectCodeOf(kChosen)});
  bool inUpdater = false;
  // Up to 40 pings with 100 ms after each unanswered one, so the node gets at least 4 s to enter
  // its updater.
  for (int i = 0; i < 40 && !inUpdater; ++i) {
    inUpdater = pc.ping();
    if (!inUpdater) fleet.runFor(picosFromMillis(100));
  }
  ASSERT_TRUE(inUpdater) << "the selected node never answered a ping";
  pc.download(0x1000, static_cast<std::uint32_t>(pulsar.size()));
  pc.sendImage(pulsar);
  pc.reset();
  const Picos resetAt = fleet.now();
  fleet.runFor(picosFromSeconds(3.5));
  const Picos end = fleet.now();

  const std::string chosen = "node" + std::to_string(kChosen);
  // The chosen node holds pulsar and runs it: its counting frames are on the bus.
  {
    const auto& flash = boards[kChosen]->chip().flash();
    EXPECT_TRUE(std::equal(pulsar.begin(), pulsar.end(), flash.at(0x1000))) << chosen << " does not hold pulsar";
    // Covers 0 up to but not including 0x1000, the 4096 bytes below the download address.
    EXPECT_TRUE(std::equal(flash.at(0), flash.at(0x1000), watch[chosen].flashAtStart.begin()))
        << chosen << "'s boot loader changed";
    std::size_t counting = 0;
    for (const auto& r : fleet.bus().records()) {
      counting += r.sender == chosen && r.frame.id == kPulsarId && r.start > resetAt;
    }
    EXPECT_GE(counting, 2u) << chosen << " does not run pulsar after its reset";
  }
  // Every other node: flash byte for byte as at power-on, LED still blinking.
  for (unsigned k = 1; k <= kNodes; ++k) {
    if (k == kChosen) continue;
    const std::string name = "node" + std::to_string(k);
    const auto& flash = boards[k]->chip().flash();
    const NodeWatch& w = watch[name];
    EXPECT_TRUE(std::equal(w.flashAtStart.begin(), w.flashAtStart.end(), flash.at(0))) << name << "'s flash changed";
    std::size_t late = 0;
    // The run ends 3.5 s after the reset, so this window opens 1.5 s after it: only blinking that
    // goes on well past the update counts.
    for (Picos t : w.ledChanges) late += t > end - picosFromSeconds(2);
    EXPECT_GE(late, 2u) << name << "'s LED stopped blinking";
    EXPECT_FALSE(boards[k]->isa().halted()) << name << " stopped: " << boards[k]->isa().halted().value_or("");
  }
  // Nobody sent a frame it had no business sending, and nothing failed.
  const std::set<std::uint32_t> relayIds{kSelectId, UPDATE_MSG_PING, UPDATE_MSG_DOWNLOAD, UPDATE_MSG_SEND_DATA,
                                          UPDATE_MSG_RESET};
  std::ostringstream wrong;
  for (const auto& r : fleet.bus().records()) {
    // No clause names the other fifteen nodes, so a single frame from one of them is an error. An
    // acknowledgement from the chosen node that starts at or after resetAt is one as well.
    const bool expected = (r.sender == "relay" && relayIds.count(r.frame.id) == 1 && r.frame.extended) ||
                          (r.sender == chosen && r.start < resetAt && r.frame.id == UPDATE_MSG_ACK) ||
                          (r.sender == chosen && r.start >= resetAt && r.frame.id == kPulsarId);
    if (!expected || r.outcome != bench::FrameOutcome::Delivered) {
      // Collects each offending frame instead of stopping at the first, so a failure shows the
      // whole pattern.
      wrong << "  " << bench::secondsFromPicos(r.start) << " s " << r.sender << " " << r.frame << " "
            << bench::toString(r.outcome) << "\n";
    }
  }
  EXPECT_TRUE(wrong.str().empty()) << "frames no node should have sent:\n" << wrong.str();
}

INSTANTIATE_TEST_SUITE_P(Clocks, FleetNodes, ::testing::Values(std::nullopt, std::optional<std::uint64_t>(1)),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores; these come
                           // out as "exact" and "seed1".
                           return info.param ? "seed" + std::to_string(*info.param) : std::string("exact");
                         });

}  // namespace

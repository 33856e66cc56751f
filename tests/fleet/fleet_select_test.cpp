// The relay adapter and a node in one fleet: whatever moment of hopper's run
// the select frame comes in, hopper hands over and the updater answers the
// pings the adapter relays (the PC's side played in virtual time).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>

#include "board_images.h"
#include "fleet.h"
#include "relay_client.h"

using bench::picosFromMillis;

TEST(FleetSelect, UpdaterAnswersWhateverMomentOfHoppersRunTheSelectComes) {
  const bench::ChainImages images(bench::defaultImageFolder());
  std::ostringstream unanswered;
  for (int ms = 100; ms <= 3000; ms += 41) {
    bench::Fleet fleet;
    auto relay = images.relay();
    auto node = images.node(1);
    relay->isa().powerOn();
    node->isa().powerOn();
    fleet.add(*relay);
    fleet.add(*node);
    bench::RelayClient pc(fleet, *relay);
    fleet.runFor(picosFromMillis(ms));
    pc.select(0x1F028000, {2});
    // The first ping comes as soon after the select as imagepush sends it.
    fleet.runFor(picosFromMillis(6));
    bool answered = false;
    for (int ping = 0; ping < 20 && !answered; ++ping) {
      answered = pc.ping();
      if (!answered) fleet.runFor(picosFromMillis(130));
    }
    if (!answered) unanswered << " " << ms << " ms";
  }
  EXPECT_TRUE(unanswered.str().empty()) << "no ping answered after a select at" << unanswered.str();
}

// Two selects 50 ms apart for two nodes, wherever in hopper's blink the
// first falls: each node leaves hopper within tens of milliseconds of its
// own select, and the second select does not cancel the first.
TEST(FleetSelect, TwoSelectsFiftyMillisecondsApartBothHandOver) {
  const bench::ChainImages images(bench::defaultImageFolder());
  constexpr bench::Picos kHandOverBound = picosFromMillis(30);
  const auto inBootLoader = [](bench::IsaFleetBoard& node) {
    const std::uint32_t pc = node.isa().stats().pc;
    return pc < 0x1000 || (pc >= 0x20000000 && pc < 0x20008000);  // in flash or its SRAM copy
  };
  for (int ms : {100, 700, 745, 1480, 1505, 2230}) {
    SCOPED_TRACE(testing::Message() << "first select at " << ms << " ms");
    bench::Fleet fleet;
    auto relay = images.relay();
    std::unique_ptr<bench::IsaFleetBoard> nodes[] = {images.node(1), images.node(2)};
    relay->isa().powerOn();
    fleet.add(*relay);
    for (auto& n : nodes) {
      n->isa().powerOn();
      fleet.add(*n);
    }
    bench::RelayClient pc(fleet, *relay);
    fleet.runFor(picosFromMillis(ms));
    std::optional<bench::Picos> selectedAt[2], handedOverAt[2];
    const auto watchFor = [&](bench::Picos span) {
      const bench::Picos end = fleet.now() + span;
      while (fleet.now() < end) {
        fleet.runFor(picosFromMillis(1));
        for (int i = 0; i < 2; ++i) {
          if (!handedOverAt[i] && inBootLoader(*nodes[i])) handedOverAt[i] = fleet.now();
        }
      }
    };
    for (int i = 0; i < 2; ++i) {
      const bench::Picos before = fleet.now();
      pc.select(0x1F028000, {bench::ChainImages::selectCodeOf(i + 1)});
      selectedAt[i] = before;
      watchFor(picosFromMillis(50) - (fleet.now() - before));
    }
    watchFor(kHandOverBound);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(nodes[i]->name());
      ASSERT_TRUE(handedOverAt[i].has_value()) << "never left hopper";
      EXPECT_LE(*handedOverAt[i] - *selectedAt[i], kHandOverBound) << "left hopper late";
    }
  }
}

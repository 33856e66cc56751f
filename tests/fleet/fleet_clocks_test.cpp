// The boot loader's updater on the arm images against the adapter, with the
// boards' clocks off nominal: on its crystal it answers whatever the
// internal oscillator does; on a board without a crystal its internal
// oscillator must stay within what both bit timings tolerate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "board_clocks.h"
#include "board_images.h"
#include "chip/sysctl.h"
#include "fleet.h"
#include "relay_client.h"

using bench::picosFromMillis;

namespace {

std::string imageFolder() {
  const char* env = std::getenv("CANUP_ARM_IMAGES");
  return env != nullptr && *env != 0 ? env : bench::defaultImageFolder();
}

TEST(FleetClocks, TheUpdaterAnswersWhileItsClockIsWithinBothTimingsTolerance) {
  struct Case {
    const char* what;
    bool crystal;
    std::int32_t pioscPpm;
    bool answers;
  };
  // The adapter's timing (80 MHz, 20 quanta, jump 4) tolerates 0.98 % a
  // node, the updater's widest 1.49 %: two nodes may differ by 1.96 %.
  const Case cases[] = {
      {"no crystal, internal oscillator 1 % fast", false, +10000, true},
      {"no crystal, internal oscillator 1 % slow", false, -10000, true},
      {"no crystal, internal oscillator 2.5 % slow (a hot board)", false, -25000, false},
      {"crystal, internal oscillator 2.5 % slow", true, -25000, true},
  };
  const bench::ChainImages images(imageFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench::Fleet fleet;
    std::unique_ptr<bench::IsaFleetBoard> relay = images.relay();
    bench::applyClockDeviation(relay->chip().sysctl(), bench::ClockDeviation{+10000, +30});
    // The boot loader alone: with no application it stays in its updater.
    std::unique_ptr<bench::IsaFleetBoard> node = images.board("node1");
    bench::loadImage(node->isa(), bench::ImageFile{images.folder() + "/flashgate.elf", std::nullopt});
    if (!c.crystal) node->chip().sysctl().setCrystal(std::nullopt);
    bench::applyClockDeviation(node->chip().sysctl(), bench::ClockDeviation{c.pioscPpm, -30});
    for (auto* b : {relay.get(), node.get()}) {
      b->isa().powerOn();
      fleet.add(*b);
    }

    bench::RelayClient pc(fleet, *relay);
    fleet.runFor(picosFromMillis(200));
    EXPECT_EQ(pc.ping(), c.answers);
    EXPECT_FALSE(node->isa().halted()) << node->isa().halted().value_or("");
    std::size_t delivered = 0;
    std::size_t failed = 0;
    for (const auto& r : fleet.bus().records()) {
      (r.outcome == bench::FrameOutcome::Delivered ? delivered : failed)++;
    }
    if (c.answers) {
      EXPECT_EQ(failed, 0u) << "frames failed between clocks the timings tolerate";
    } else {
      EXPECT_EQ(delivered, 0u) << "a frame got through between clocks too far apart";
      EXPECT_GT(failed, 0u);
    }
  }
}

}  // namespace

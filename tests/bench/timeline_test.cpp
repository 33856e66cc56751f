// The timeline keeps its earliest event's time beside the list: after
// every schedule, cancel and run, including those the events themselves
// make, it must be the list's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "chip/timeline.h"

namespace {

using bench::Picos;
using bench::Timeline;

class TimelineTest : public ::testing::Test {
 protected:
  void schedule(Picos when) {
    auto id = std::make_shared<Timeline::EventId>(0);
    *id = tl_.at(when, [this, id] { ran(*id); });
    pending_[*id] = when;
  }

  void cancelAny(bool earliest) {
    if (pending_.empty()) return;
    auto it = pending_.begin();
    if (earliest) {
      it = std::min_element(pending_.begin(), pending_.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
    } else {
      std::advance(it, rng_() % pending_.size());
    }
    EXPECT_TRUE(tl_.cancel(it->first));
    pending_.erase(it);
  }

  std::optional<Picos> expected() const {
    std::optional<Picos> first;
    for (const auto& [id, when] : pending_) {
      if (!first || when < *first) first = when;
    }
    return first;
  }

  void ran(Timeline::EventId id) {
    ASSERT_EQ(pending_.count(id), 1u) << "event " << id << " ran twice or after its cancel";
    EXPECT_EQ(pending_[id], tl_.now());
    pending_.erase(id);
    ++runs_;
    if (rng_() % 3 == 0) schedule(tl_.now() + rng_() % 50);
    if (rng_() % 4 == 0) cancelAny(true);
    EXPECT_EQ(tl_.nextEventTime(), expected()) << "inside event " << id;
  }

  Timeline tl_;
  std::map<Timeline::EventId, Picos> pending_;  // what the list should hold
  std::mt19937 rng_{7};
  unsigned runs_ = 0;
};

TEST_F(TimelineTest, EarliestEventTimeFollowsEveryScheduleCancelAndRun) {
  for (int step = 0; step < 3000; ++step) {
    switch (rng_() % 6) {
      case 0:
      case 1:
        schedule(tl_.now() + rng_() % 100);
        break;
      case 2:
        cancelAny(false);
        break;
      case 3:
        cancelAny(true);
        break;
      case 4:
        tl_.runNextEvent();
        break;
      default:
        tl_.advanceTo(tl_.now() + rng_() % 60);
        break;
    }
    ASSERT_EQ(tl_.nextEventTime(), expected()) << "after step " << step;
  }
  tl_.advanceTo(tl_.now() + 1000);
  EXPECT_EQ(tl_.nextEventTime(), std::nullopt);
  EXPECT_TRUE(pending_.empty());
  EXPECT_GT(runs_, 500u);
}

}  // namespace

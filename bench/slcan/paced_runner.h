// Runs one timeline in step with the wall clock and gives the devices on it
// a turn after every step: the smallest scheduler for a bus that host tools
// talk to through an slcan device.
#ifndef BENCH_SLCAN_PACED_RUNNER_H
#define BENCH_SLCAN_PACED_RUNNER_H

#include <atomic>
#include <functional>
#include <vector>

#include "chip/timeline.h"

namespace bench {

class PacedRunner {
 public:
  // Throws std::invalid_argument for a zero step.
  explicit PacedRunner(Timeline& timeline, Picos step = picosFromMillis(1));

  // Called after each step, on the thread that runs the timeline.
  void addPump(std::function<void()> pump);

  // Runs until stop() is called (from any thread) or `span` of virtual time
  // has passed. A host too slow to keep up makes steps longer, never loses
  // events.
  void run(Picos span);
  void stop() { stop_ = true; }

 private:
  Timeline& timeline_;
  Picos step_;
  std::vector<std::function<void()>> pumps_;
  std::atomic<bool> stop_{false};
};

}  // namespace bench

#endif  // BENCH_SLCAN_PACED_RUNNER_H

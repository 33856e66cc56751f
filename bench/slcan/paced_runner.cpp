/*
 * Moves a timeline forward in fixed steps, sleeping before each step until the wall clock reaches
 * its end, then calls the pumps on the same thread. The pumps also run once before the first step.
 */
#include "paced_runner.h"

#include <algorithm>
#include <stdexcept>

#include "hostio/host_io.h"

namespace bench {

PacedRunner::PacedRunner(Timeline& timeline, Picos step) : timeline_(timeline), step_(step) {
  if (step == 0) throw std::invalid_argument("a paced runner needs a step longer than 0");
}

void PacedRunner::addPump(std::function<void()> pump) { pumps_.push_back(std::move(pump)); }

void PacedRunner::run(Picos span) {
  const Picos start = timeline_.now();
  const Picos end = start + span;
  const std::int64_t wallStart = wallNanos();
  // Picoseconds to nanoseconds: with a 1 ms step the first wake-up is due 1000000 ns after
  // wallStart.
  const auto wallAt = [&](Picos t) { return wallStart + static_cast<std::int64_t>((t - start) / 1000); };
  for (const auto& pump : pumps_) pump();
  while (!stop_ && timeline_.now() < end) {
    const Picos due = std::min(end, timeline_.now() + step_);
    sleepUntilWallNanos(wallAt(due));
    // Behind the wall clock: catch up in one longer step.
    const Picos wallNow = start + static_cast<Picos>(std::max<std::int64_t>(0, wallNanos() - wallStart)) * 1000;
    timeline_.advanceTo(std::min(end, std::max(due, wallNow)));
    for (const auto& pump : pumps_) pump();
  }
}

}  // namespace bench

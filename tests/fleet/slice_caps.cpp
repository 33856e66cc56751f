/*
 * Gives the fleet random slice limits and renders bus records as text, so that runs cut
 * differently can be compared line by line.
 */
#include "slice_caps.h"

#include <memory>
#include <random>
#include <sstream>

namespace fleettest {

void capSlicesAtRandom(bench::Fleet& fleet, unsigned seed) {
  // Shared because the callback outlives this call; copies of it go on drawing from one generator.
  auto rng = std::make_shared<std::mt19937_64>(seed);
  fleet.capSlices([rng] {
    std::uniform_int_distribution<bench::Picos> shortSpan(1, bench::picosFromMicros(20));
    std::uniform_int_distribution<bench::Picos> longSpan(1, bench::picosFromMicros(300));
    // One draw in eight on average takes the long span, up to 300 µs; the others stay within 20
    // µs.
    return (*rng)() % 8 == 0 ? longSpan(*rng) : shortSpan(*rng);
  });
}

std::string traceOf(const bench::CanBus& bus) {
  std::ostringstream trace;
  for (const auto& rec : bus.records()) {
    trace << rec.start << " " << rec.end << " " << rec.sender << " " << rec.frame << " " << bench::toString(rec.outcome)
          << "\n";
  }
  return trace.str();
}

std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    // Both lines are read before comparing, so a trace that stops early shows as "(end)".
    const bool ha = static_cast<bool>(std::getline(sa, la));
    const bool hb = static_cast<bool>(std::getline(sb, lb));
    if (!ha && !hb) return "";
    if (!ha || !hb || la != lb) {
      return "line " + std::to_string(n) + ": '" + (ha ? la : "(end)") + "' against '" + (hb ? lb : "(end)") + "'";
    }
  }
}

}  // namespace fleettest

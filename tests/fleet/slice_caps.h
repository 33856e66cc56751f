// Slices cut short at random moments, and the bus trace as text, for tests
// that show results do not depend on where the fleet's slices end.
#ifndef TESTS_FLEET_SLICE_CAPS_H
#define TESTS_FLEET_SLICE_CAPS_H

#include <string>

#include "fleet.h"

namespace fleettest {

// Every slice ends at the latest a random span past the slowest board:
// mostly a few microseconds (inside blocks, frames and delays), now and
// then up to the scheduler's own lookahead. The same seed, the same spans.
void capSlicesAtRandom(bench::Fleet& fleet, unsigned seed);

// One line a record: start, end, sender, frame and outcome.
std::string traceOf(const bench::CanBus& bus);
// The first line where two traces part, with its number, or "".
std::string firstDifference(const std::string& a, const std::string& b);

}  // namespace fleettest

#endif  // TESTS_FLEET_SLICE_CAPS_H

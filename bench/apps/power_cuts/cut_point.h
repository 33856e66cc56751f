// Where the campaign cuts power, and what a node does once power is back;
// shared by the host-compiled node and the instruction-level one.
#ifndef POWER_CUTS_CUT_POINT_H
#define POWER_CUTS_CUT_POINT_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace powercuts {

// What the node does once power is back.
enum class Outcome { Updater, NewImage, OldImage, Other };
const char* describe(Outcome outcome);

// Where power goes: while flash operation `op` (counted from the first one
// of the update) is under way, halfway through it, or just after it ended.
struct CutPoint {
  enum class When { During, After };
  std::size_t op;
  When when;
  std::optional<std::uint64_t> tearSeed;  // torn flash (During only)
};

}  // namespace powercuts

#endif  // POWER_CUTS_CUT_POINT_H

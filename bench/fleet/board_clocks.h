// How far a board's oscillators run off nominal: drawn for each board from
// a seed, within the internal oscillator's factory trim and a crystal's
// tolerance, or given. Exact (0) unless a run asks for deviation.
#ifndef BENCH_FLEET_BOARD_CLOCKS_H
#define BENCH_FLEET_BOARD_CLOCKS_H

#include <cstdint>
#include <string>

namespace bench {

class SysCtl;

struct ClockDeviation {
  std::int32_t pioscPpm = 0;    // the precision internal oscillator
  std::int32_t crystalPpm = 0;  // the crystal on the main oscillator's pins
};

// Factory trim of the internal oscillator at room temperature, and over
// the full temperature range; what a crystal is off, typically and at most.
constexpr std::int32_t kPioscTrimPpm = 10000;
constexpr std::int32_t kPioscRangePpm = 30000;
constexpr std::int32_t kCrystalTolerancePpm = 30;
constexpr std::int32_t kCrystalRangePpm = 100;

// A board's clocks for a seed: uniform within the trim and the crystal's
// tolerance, the same for the same seed and name on every host.
ClockDeviation drawClockDeviation(std::uint64_t seed, const std::string& boardName);

// "PPM" or "PPM,CRYSTAL_PPM" (the crystal exact unless given): throws
// std::invalid_argument for text that is no number or a deviation outside
// the internal oscillator's temperature range or a crystal's range.
ClockDeviation parseClockDeviation(const std::string& text);

void applyClockDeviation(SysCtl& sysctl, const ClockDeviation& deviation);

}  // namespace bench

#endif  // BENCH_FLEET_BOARD_CLOCKS_H

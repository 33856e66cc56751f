/*
 * Produces a board's oscillator deviations in ppm, either drawn from a seed and the board's name
 * or parsed from text. Both ways yield a ClockDeviation, which applyClockDeviation() passes on to
 * the system control model. Drawing is pure integer arithmetic on a local state, so it depends on
 * nothing but its two arguments.
 */
#include "board_clocks.h"

#include <stdexcept>

#include "chip/sysctl.h"

namespace bench {

namespace {

// splitmix64: a fixed generator, so a seed means the same clocks anywhere.
std::uint64_t mix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Both ends are included: a limit of 30 gives a span of 61, so remainder 0 becomes -30 and 60
// becomes 30.
std::int32_t within(std::uint64_t& state, std::int32_t limit) {
  const std::uint64_t span = 2 * static_cast<std::uint64_t>(limit) + 1;
  return static_cast<std::int32_t>(mix(state) % span) - limit;
}

std::int32_t parsePpm(const std::string& text, const std::string& whole, std::int32_t limit, const char* what) {
  std::size_t used = 0;
  long value = 0;
  try {
    value = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // std::stol stops at the first character it cannot use, so "12x" uses 2 of 3 and is refused; a
  // failed conversion counts as 0 used.
  if (text.empty() || used != text.size()) {
    throw std::invalid_argument("a clock deviation is PPM or PPM,CRYSTAL_PPM in whole ppm, not '" + whole + "'");
  }
  if (value < -limit || value > limit) {
    throw std::invalid_argument(std::string(what) + " deviation " + text + " ppm is outside +/-" +
                                std::to_string(limit) + " ppm");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

ClockDeviation drawClockDeviation(std::uint64_t seed, const std::string& boardName) {
  // FNV-1a of the name, so each board draws its own.
  std::uint64_t state = 0xCBF29CE484222325ull;
  for (unsigned char c : boardName) {
    state = (state ^ c) * 0x100000001B3ull;
  }
  state ^= seed;
  ClockDeviation d;
  // Both draws advance one state, so swapping them would change the clocks a seed stands for.
  d.pioscPpm = within(state, kPioscTrimPpm);
  d.crystalPpm = within(state, kCrystalTolerancePpm);
  return d;
}

ClockDeviation parseClockDeviation(const std::string& text) {
  const auto comma = text.find(',');
  ClockDeviation d;
  // Without a comma, the npos length takes the whole text.
  d.pioscPpm = parsePpm(text.substr(0, comma), text, kPioscRangePpm, "internal oscillator");
  if (comma != std::string::npos) {
    d.crystalPpm = parsePpm(text.substr(comma + 1), text, kCrystalRangePpm, "crystal");
  }
  return d;
}

void applyClockDeviation(SysCtl& sysctl, const ClockDeviation& deviation) {
  sysctl.setOscillatorDeviations(deviation.pioscPpm, deviation.crystalPpm);
}

}  // namespace bench

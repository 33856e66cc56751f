// Prints the CAN bit timing each firmware program sets and the oscillator
// tolerance it gives (ISO 11898-1), from the same timing functions the
// firmware uses. Built and run by the arm build's check step.
//
// usage: check-bit-timing NAME=CLOCK_HZ,BIT_RATE,nearest|widest ...
//   nearest  the timing CANBitRateSet chooses
//   widest   the timing with the widest tolerance (flashgate's reset path)
// Exits 2 on a malformed argument, 1 when a program's clock gives it no
// timing or not its bit rate exactly.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driverlib/can_timing.h"

namespace {

bool ParseNumber(const std::string& text, unsigned long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoul(text.c_str(), nullptr, 10);
  return *value > 0 && *value <= 0xFFFFFFFFul;
}

// One program's line; false when its timing is no good.
bool Report(const std::string& name, std::uint32_t clock, std::uint32_t rate, bool widest) {
  const tCANBitTiming timing = widest ? CANTimingWidest(clock, rate) : CANTimingNearest(clock, rate);
  if (timing.ui32Prescaler == 0) {
    std::fprintf(stderr, "check-bit-timing: %s: no bit timing gives %u bit/s from %u Hz\n", name.c_str(),
                 static_cast<unsigned>(rate), static_cast<unsigned>(clock));
    return false;
  }
  const std::uint32_t quanta = CANTimingQuanta(timing);
  const std::uint64_t clocksPerBit = static_cast<std::uint64_t>(timing.ui32Prescaler) * quanta;
  const double actual = static_cast<double>(clock) / static_cast<double>(clocksPerBit);
  const std::uint32_t ppm = CANTimingTolerancePpm(timing);
  std::printf(
      "check-bit-timing: %s: %.3f MHz, %u bit/s: %u quanta of %u clocks, sample point %.1f %%, "
      "SJW %u: oscillator tolerance %.2f %% (%.2f %% between two nodes)\n",
      name.c_str(), clock / 1e6, static_cast<unsigned>(rate), static_cast<unsigned>(quanta),
      static_cast<unsigned>(timing.ui32Prescaler), 100.0 * (1 + timing.ui32Tseg1) / quanta,
      static_cast<unsigned>(timing.ui32Sjw), ppm / 1e4, 2 * ppm / 1e4);
  if (clocksPerBit * rate != clock) {
    std::fprintf(stderr, "check-bit-timing: %s: the bit rate is %.1f bit/s, not %u\n", name.c_str(), actual,
                 static_cast<unsigned>(rate));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: check-bit-timing NAME=CLOCK_HZ,BIT_RATE,nearest|widest ...\n");
    return 2;
  }
  bool good = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    const std::size_t comma1 = arg.find(',', equals == std::string::npos ? 0 : equals);
    const std::size_t comma2 = comma1 == std::string::npos ? comma1 : arg.find(',', comma1 + 1);
    unsigned long clock = 0;
    unsigned long rate = 0;
    const std::string kind = comma2 == std::string::npos ? "" : arg.substr(comma2 + 1);
    if (equals == std::string::npos || equals == 0 || comma2 == std::string::npos ||
        !ParseNumber(arg.substr(equals + 1, comma1 - equals - 1), &clock) ||
        !ParseNumber(arg.substr(comma1 + 1, comma2 - comma1 - 1), &rate) || rate > CAN_MAX_BIT_RATE ||
        (kind != "nearest" && kind != "widest")) {
      std::fprintf(stderr, "check-bit-timing: bad argument: %s (want NAME=CLOCK_HZ,BIT_RATE,nearest|widest)\n",
                   arg.c_str());
      return 2;
    }
    good = Report(arg.substr(0, equals), static_cast<std::uint32_t>(clock), static_cast<std::uint32_t>(rate),
                  kind == "widest") && good;
  }
  return good ? 0 : 1;
}

// The slcan line protocol as text: one command line from the host into a
// command, and a frame from the bus into the line the adapter sends.
//
// Lines end in CR (not part of the text here). Identifiers and data are
// hexadecimal, either case on input, upper case on output; the length digit
// is 0-8 (classic CAN).
#ifndef BENCH_SLCAN_SLCAN_CODEC_H
#define BENCH_SLCAN_SLCAN_CODEC_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bus/can_frame.h"

namespace bench {

// Bit rates of the S0-S8 commands.
constexpr std::array<std::uint32_t, 9> kSlcanBitRates = {10'000,  20'000,  50'000,  100'000, 125'000,
                                                          250'000, 500'000, 800'000, 1'000'000};
// The longest line the adapter takes; a valid one has at most 26 characters
// (T, 8 identifier digits, the length, 16 data digits).
constexpr std::size_t kSlcanMaxLine = 32;

enum class SlcanCommandKind {
  Open,             // O
  ListenOnly,       // L
  Close,            // C
  SetBitRate,       // Sn: bitRate holds the rate
  SetBitTiming,     // sxxyy: the BTR register form
  Transmit,         // t, T, r, R: frame holds it
  SetTimestamps,    // Z0 / Z1: timestamps holds the choice
  Version,          // V
  FirmwareVersion,  // v
  SerialNumber,     // N
  StatusFlags,      // F
};

struct SlcanCommand {
  SlcanCommandKind kind = SlcanCommandKind::Open;
  std::uint32_t bitRate = 0;
  bool timestamps = false;
  CanFrame frame;
};

// A parsed line, or the reason it is malformed.
struct SlcanParse {
  std::optional<SlcanCommand> command;
  std::string error;
};

SlcanParse parseSlcanLine(std::string_view line);

// "t1232AABB", "T1F0200801FF", "r1230", "R1F0200004", plus four hex digits
// of milliseconds when a stamp is given. A length code above 8 is sent as 8.
std::string formatSlcanFrame(const CanFrame& frame, std::optional<std::uint16_t> stampMillis = std::nullopt);

// The stamp adapters append: milliseconds of virtual time, wrapping at 60000.
std::uint16_t slcanStamp(Picos t);

}  // namespace bench

#endif  // BENCH_SLCAN_SLCAN_CODEC_H

// Reading the command-line arguments of targetpick.
//
// The readers accept exactly what the formats "COM%d" and "%x" of the C
// library accept (leading white space, a sign, a 0x prefix, text after the
// number ignored), but give a defined result for numbers that do not fit,
// so both builds of the tool treat every argument alike.
#ifndef TARGETPICK_ARGUMENTS_H
#define TARGETPICK_ARGUMENTS_H

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/serial_protocol.h"

namespace targetpick {

// The port number of "COM<n>", or nothing when the text does not start with
// "COM" followed by a decimal number. A number beyond the range of int gives
// the nearest int, which names no port that exists.
std::optional<int> ParseComPort(const char* text);

// Returned by ParseHexNumber for a number wider than 32 bits.
constexpr std::uint64_t kHexBeyond32Bits = std::uint64_t{1} << 32;

// A hexadecimal number, or nothing when no digit converts. A leading minus
// negates modulo 2^32, as "%x" does, so "-1" reads as 0xFFFFFFFF. A number
// wider than 32 bits, with or without a sign, reads as kHexBeyond32Bits.
std::optional<std::uint64_t> ParseHexNumber(const char* text);

// The largest 29-bit (extended) CAN identifier.
constexpr std::uint64_t kExtendedIdentifierMask = 0x1FFFFFFF;

// ParseHexNumber for an argument that must be the number and nothing else:
// nothing when any text follows the digits ("1F028000zz").
std::optional<std::uint64_t> ParseWholeHexNumber(const char* text);

// Whether the select frame can carry the identifier: a 29-bit extended
// identifier, or SELF_UPDATE_ID, which the adapter takes for itself.
bool IsSelectIdentifier(std::uint64_t identifier);

// How the data byte arguments read: all of them, or the first that is no
// hex number or wider than a byte.
enum class DataArguments { kRead, kNotANumber, kTooLarge };

// Reads argv[first] to argv[argc - 1] into `data` as bytes. For the first
// bad one it prints the tool's line ("Argument N is not a valid hex
// number: ..." or "... is greater than oxFF: ...") and says which it was.
DataArguments ReadDataArguments(int argc, const char* const* argv, int first,
                                std::vector<std::uint8_t>& data);

}  // namespace targetpick

#endif  // TARGETPICK_ARGUMENTS_H

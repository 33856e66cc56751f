#include "arguments.h"

#include <cstdio>

#include <climits>

namespace targetpick {
namespace {

// White space as the "C" locale knows it; the text may hold any bytes.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips white space and reads an optional sign; returns whether it was minus.
bool ReadSign(const char*& p) {
  while (IsSpace(*p)) ++p;
  if (*p == '+' || *p == '-') return *p++ == '-';
  return false;
}

}  // namespace

std::optional<int> ParseComPort(const char* text) {
  const char* p = text;
  if (p[0] != 'C' || p[1] != 'O' || p[2] != 'M') return std::nullopt;
  p += 3;
  const bool negative = ReadSign(p);
  if (!IsDecimalDigit(*p)) return std::nullopt;

  // Accumulate toward the sign so INT_MIN itself is reachable; saturate.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (; IsDecimalDigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

namespace {

// The number and where its digits end.
std::optional<std::uint64_t> ReadHexNumber(const char* text, const char** end) {
  const char* p = text;
  const bool negative = ReadSign(p);
  // "0x" counts as a prefix only when a digit follows; otherwise the 0 is
  // the number, as both C libraries the tool is built with read it.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigitValue(p[2]) >= 0) p += 2;
  if (HexDigitValue(*p) < 0) return std::nullopt;

  std::uint64_t magnitude = 0;
  for (int digit; (digit = HexDigitValue(*p)) >= 0; ++p) {
    magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
    if (magnitude >= kHexBeyond32Bits) magnitude = kHexBeyond32Bits;
  }
  *end = p;
  if (magnitude == kHexBeyond32Bits) return kHexBeyond32Bits;
  return negative ? (kHexBeyond32Bits - magnitude) & 0xFFFFFFFFu : magnitude;
}

}  // namespace

std::optional<std::uint64_t> ParseHexNumber(const char* text) {
  const char* end = nullptr;
  return ReadHexNumber(text, &end);
}

std::optional<std::uint64_t> ParseWholeHexNumber(const char* text) {
  const char* end = nullptr;
  const std::optional<std::uint64_t> value = ReadHexNumber(text, &end);
  if (!value || *end != '\0') return std::nullopt;
  return value;
}

bool IsSelectIdentifier(std::uint64_t identifier) {
  return identifier <= kExtendedIdentifierMask || identifier == SELF_UPDATE_ID;
}

DataArguments ReadDataArguments(int argc, const char* const* argv, int first,
                                std::vector<std::uint8_t>& data) {
  for (int position = first; position < argc; ++position) {
    const std::optional<std::uint64_t> value = ParseWholeHexNumber(argv[position]);
    if (!value) {
      std::printf("Argument %d is not a valid hex number: %s\n", position, argv[position]);
      return DataArguments::kNotANumber;
    }
    if (*value > 0xFF) {
      std::printf("Argument %d is greater than oxFF: %s\n", position, argv[position]);
      return DataArguments::kTooLarge;
    }
    data.push_back(static_cast<std::uint8_t>(*value));
  }
  return DataArguments::kRead;
}

}  // namespace targetpick

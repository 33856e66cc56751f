#include "slcan_codec.h"

namespace bench {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of a run of hex digits, or nothing if one is not a hex digit.
std::optional<std::uint32_t> hexField(std::string_view text) {
  std::uint32_t v = 0;
  for (char c : text) {
    const int d = hexValue(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

SlcanParse fail(std::string why) { return SlcanParse{std::nullopt, std::move(why)}; }

SlcanParse ok(SlcanCommand c) { return SlcanParse{std::move(c), {}}; }

SlcanParse simple(std::string_view line, SlcanCommandKind kind) {
  if (line.size() != 1) return fail(std::string("'") + line[0] + "' takes no arguments");
  SlcanCommand c;
  c.kind = kind;
  return ok(c);
}

SlcanParse frameLine(std::string_view line) {
  const char type = line[0];
  const bool extended = type == 'T' || type == 'R';
  const bool remote = type == 'r' || type == 'R';
  const std::size_t idDigits = extended ? 8 : 3;
  if (line.size() < 1 + idDigits + 1) return fail("frame line too short");
  const std::optional<std::uint32_t> id = hexField(line.substr(1, idDigits));
  if (!id) return fail("identifier is not hexadecimal");
  if (*id > (extended ? 0x1FFFFFFFu : 0x7FFu)) return fail("identifier out of range");
  const char dlcChar = line[1 + idDigits];
  if (dlcChar < '0' || dlcChar > '8') return fail("length digit must be 0-8");
  const unsigned dlc = static_cast<unsigned>(dlcChar - '0');
  const std::string_view data = line.substr(2 + idDigits);
  if (data.size() != (remote ? 0 : 2 * dlc)) return fail("data does not match the length digit");

  SlcanCommand c;
  c.kind = SlcanCommandKind::Transmit;
  c.frame.id = *id;
  c.frame.extended = extended;
  c.frame.remote = remote;
  c.frame.dlc = static_cast<std::uint8_t>(dlc);
  for (unsigned i = 0; i < data.size() / 2; ++i) {
    const std::optional<std::uint32_t> byte = hexField(data.substr(2 * i, 2));
    if (!byte) return fail("data is not hexadecimal");
    c.frame.data[i] = static_cast<std::uint8_t>(*byte);
  }
  return ok(c);
}

}  // namespace

SlcanParse parseSlcanLine(std::string_view line) {
  if (line.empty()) return fail("empty line");
  if (line.size() > kSlcanMaxLine) return fail("line too long");
  SlcanCommand c;
  switch (line[0]) {
    case 'O':
      return simple(line, SlcanCommandKind::Open);
    case 'L':
      return simple(line, SlcanCommandKind::ListenOnly);
    case 'C':
      return simple(line, SlcanCommandKind::Close);
    case 'V':
      return simple(line, SlcanCommandKind::Version);
    case 'v':
      return simple(line, SlcanCommandKind::FirmwareVersion);
    case 'N':
      return simple(line, SlcanCommandKind::SerialNumber);
    case 'F':
      return simple(line, SlcanCommandKind::StatusFlags);
    case 'S':
      if (line.size() != 2 || line[1] < '0' || line[1] > '8') return fail("bit rate code must be S0-S8");
      c.kind = SlcanCommandKind::SetBitRate;
      c.bitRate = kSlcanBitRates[static_cast<std::size_t>(line[1] - '0')];
      return ok(c);
    case 's':
      if (line.size() != 5 || !hexField(line.substr(1))) return fail("bit timing must be sxxyy");
      c.kind = SlcanCommandKind::SetBitTiming;
      return ok(c);
    case 'Z':
      if (line.size() != 2 || (line[1] != '0' && line[1] != '1')) return fail("timestamps are Z0 or Z1");
      c.kind = SlcanCommandKind::SetTimestamps;
      c.timestamps = line[1] == '1';
      return ok(c);
    case 't':
    case 'T':
    case 'r':
    case 'R':
      return frameLine(line);
    default:
      return fail(std::string("unknown command '") + line[0] + "'");
  }
}

std::string formatSlcanFrame(const CanFrame& frame, std::optional<std::uint16_t> stampMillis) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  s += frame.remote ? (frame.extended ? 'R' : 'r') : (frame.extended ? 'T' : 't');
  const unsigned idDigits = frame.extended ? 8 : 3;
  for (unsigned i = idDigits; i-- > 0;) s += kHex[(frame.id >> (4 * i)) & 0xF];
  const unsigned length = frame.dlc > 8 ? 8 : frame.dlc;
  s += static_cast<char>('0' + length);
  for (std::size_t i = 0; i < frame.dataBytes(); ++i) {
    s += kHex[frame.data[i] >> 4];
    s += kHex[frame.data[i] & 0xF];
  }
  if (stampMillis) {
    for (unsigned i = 4; i-- > 0;) s += kHex[(*stampMillis >> (4 * i)) & 0xF];
  }
  return s;
}

std::uint16_t slcanStamp(Picos t) { return static_cast<std::uint16_t>((t / picosFromMillis(1)) % 60000); }

}  // namespace bench

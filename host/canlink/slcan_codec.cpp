#include "slcan_codec.h"

#include <cstdio>

namespace canlink {
namespace slcan {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

std::optional<unsigned> HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

// Holds at most eight digits, since more would shift the first ones out; the callers here pass 2,
// 3, 4 or 8.
std::optional<std::uint32_t> HexNumber(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    const std::optional<unsigned> digit = HexValue(c);
    if (!digit) return std::nullopt;
    value = (value << 4) | *digit;
  }
  return value;
}

// Writes the highest digit first, pads with zeros and drops bits above the given width: 0x1F in
// three digits is "01F".
void AppendHex(std::string& text, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text += kHexDigits[(value >> shift) & 0xF];
  }
}

Event Malformed(std::string_view line, std::string problem) {
  Event event;
  event.type = Event::Type::kMalformed;
  event.text = std::string(line);
  event.problem = std::move(problem);
  return event;
}

// A t/T/r/R line; the adapter's lines may carry a time stamp, the PC's
// commands may not.
Event ParseFrameLine(std::string_view line, bool stampAllowed) {
  const char kind = line[0];
  const bool extended = kind == 'T' || kind == 'R';
  const bool remote = kind == 'r' || kind == 'R';
  const std::size_t idDigits = extended ? 8 : 3;
  if (line.size() < 1 + idDigits + 1) return Malformed(line, "too short for a frame");

  const std::optional<std::uint32_t> id = HexNumber(line.substr(1, idDigits));
  if (!id) return Malformed(line, "the identifier is not hex");
  if (*id > (extended ? kMaxExtendedId : kMaxStandardId)) {
    return Malformed(line, "the identifier is too large for its format");
  }
  const char lengthDigit = line[1 + idDigits];
  if (lengthDigit < '0' || lengthDigit > '8') return Malformed(line, "the length is not 0 to 8");
  const std::size_t length = static_cast<std::size_t>(lengthDigit - '0');

  const std::size_t dataStart = 2 + idDigits;
  const std::size_t dataDigits = remote ? 0 : 2 * length;
  const std::size_t rest = line.size() - dataStart;
  if (rest != dataDigits && (!stampAllowed || rest != dataDigits + 4)) {
    return Malformed(line, "the characters after the length do not match it");
  }

  Event event;
  event.type = Event::Type::kFrame;
  event.frame.id = *id;
  event.frame.extended = extended;
  event.frame.remote = remote;
  event.frame.length = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < dataDigits / 2; ++i) {
    const std::optional<std::uint32_t> byte = HexNumber(line.substr(dataStart + 2 * i, 2));
    if (!byte) return Malformed(line, "a data byte is not hex");
    event.frame.data[i] = static_cast<std::uint8_t>(*byte);
  }
  if (rest == dataDigits + 4) {
    const std::optional<std::uint32_t> stamp = HexNumber(line.substr(dataStart + dataDigits, 4));
    if (!stamp) return Malformed(line, "the time stamp is not hex");
    event.timestamp = static_cast<std::uint16_t>(*stamp);
  }
  return event;
}

ParsedCommand Refused(std::string why) { return ParsedCommand{std::nullopt, std::move(why)}; }

ParsedCommand Taken(Command command) { return ParsedCommand{std::move(command), {}}; }

ParsedCommand Simple(std::string_view line, Command::Kind kind) {
  if (line.size() != 1) return Refused(std::string("'") + line[0] + "' takes no arguments");
  Command command;
  command.kind = kind;
  return Taken(command);
}

}  // namespace

std::optional<std::string> BitRateCommand(unsigned bitRate) {
  for (unsigned code = 0; code < kBitRates.size(); ++code) {
    if (kBitRates[code] == bitRate) return "S" + std::to_string(code);
  }
  return std::nullopt;
}

std::string FrameText(const Frame& frame, std::optional<std::uint16_t> stamp) {
  std::string text;
  text += frame.extended ? (frame.remote ? 'R' : 'T') : (frame.remote ? 'r' : 't');
  AppendHex(text, frame.id, frame.extended ? 8 : 3);
  const unsigned length = frame.length > kMaxFrameData ? kMaxFrameData : frame.length;
  text += static_cast<char>('0' + length);
  if (!frame.remote) {
    for (unsigned i = 0; i < length; ++i) AppendHex(text, frame.data[i], 2);
  }
  if (stamp) AppendHex(text, *stamp, 4);
  return text;
}

std::string Encode(const Frame& frame) { return FrameText(frame) + kOk; }

ParsedCommand ParseCommand(std::string_view line) {
  if (line.empty()) return Refused("empty line");
  if (line.size() > kMaxCommandLine) return Refused("line too long");
  Command command;
  switch (line[0]) {
    case 'O':
      return Simple(line, Command::Kind::kOpen);
    case 'L':
      return Simple(line, Command::Kind::kListenOnly);
    case 'C':
      return Simple(line, Command::Kind::kClose);
    case 'V':
      return Simple(line, Command::Kind::kVersion);
    case 'v':
      return Simple(line, Command::Kind::kFirmwareVersion);
    case 'N':
      return Simple(line, Command::Kind::kSerialNumber);
    case 'F':
      return Simple(line, Command::Kind::kStatusFlags);
    case 'S':
      if (line.size() != 2 || line[1] < '0' || line[1] > '8') {
        return Refused("bit rate code must be S0-S8");
      }
      command.kind = Command::Kind::kSetBitRate;
      command.bitRate = kBitRates[static_cast<std::size_t>(line[1] - '0')];
      return Taken(command);
    case 's':
      if (line.size() != 5 || !HexNumber(line.substr(1))) return Refused("bit timing must be sxxyy");
      command.kind = Command::Kind::kSetBitTiming;
      return Taken(command);
    case 'Z':
      if (line.size() != 2 || (line[1] != '0' && line[1] != '1')) {
        return Refused("timestamps are Z0 or Z1");
      }
      command.kind = Command::Kind::kSetTimestamps;
      command.timestamps = line[1] == '1';
      return Taken(command);
    case 't':
    case 'T':
    case 'r':
    case 'R': {
      const Event event = ParseFrameLine(line, false);
      if (event.type != Event::Type::kFrame) return Refused(event.problem);
      command.kind = Command::Kind::kTransmit;
      command.frame = event.frame;
      return Taken(command);
    }
    default:
      return Refused(std::string("unknown command '") + line[0] + "'");
  }
}

Event ParseLine(std::string_view line) {
  Event event;
  if (line.empty()) return event;
  if (line == "z" || line == "Z") {
    event.type = Event::Type::kConfirmation;
    return event;
  }
  switch (line[0]) {
    case 't':
    case 'T':
    case 'r':
    case 'R':
      return ParseFrameLine(line, true);
    default:
      event.type = Event::Type::kOther;
      event.text = std::string(line);
      return event;
  }
}

// Each byte completes at most one event. BEL counts at once, without a CR, even in the middle of a
// line.
std::optional<Event> Reader::feed(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (c == '\n') return std::nullopt;
  if (c == kBell) {
    // A refusal; whatever part of a line came before it is lost.
    line_.clear();
    overlong_ = false;
    Event event;
    event.type = Event::Type::kBell;
    return event;
  }
  if (c == kOk) {
    if (overlong_) {
      // line_ holds the first 30 characters here; the dots mark that the rest was skipped.
      Event event = Malformed(line_ + "...", "longer than any slcan line");
      line_.clear();
      overlong_ = false;
      return event;
    }
    Event event = ParseLine(line_);
    line_.clear();
    return event;
  }
  if (overlong_) return std::nullopt;
  // A line of exactly 30 characters still parses if its CR comes next; a 31st character makes it
  // over-long.
  if (line_.size() == kMaxLine) {
    // Kept short: the rest of it is skipped up to its CR.
    overlong_ = true;
    return std::nullopt;
  }
  line_ += c;
  return std::nullopt;
}

}  // namespace slcan
}  // namespace canlink

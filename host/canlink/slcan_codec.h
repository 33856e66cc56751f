// The text of the serial-line CAN protocol (slcan), without any I/O: the
// PC's commands and the adapter's answers and received-frame lines, and for
// the adapter's side the commands as it reads them.
//
// Commands end with CR; the adapter answers CR for OK and BEL for an error,
// some answer "z" / "Z" and CR after a transmit command. Received frames
// arrive as t/T/r/R lines, optionally followed by four hex digits of
// milliseconds when the adapter's time stamps are on.
#ifndef CANLINK_SLCAN_CODEC_H
#define CANLINK_SLCAN_CODEC_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame.h"

namespace canlink {
namespace slcan {

constexpr char kOk = '\r';
constexpr char kBell = '\a';
// The longest line an adapter sends: T, 8 identifier digits, the length,
// 16 data digits and a time stamp.
constexpr std::size_t kMaxLine = 30;

// Bit rates of the S0-S8 commands, by code.
constexpr std::array<unsigned, 9> kBitRates = {10'000,  20'000,  50'000,  100'000, 125'000,
                                               250'000, 500'000, 800'000, 1'000'000};
// The longest command line an adapter takes; a valid one has at most 26
// characters (T, 8 identifier digits, the length, 16 data digits).
constexpr std::size_t kMaxCommandLine = 32;

// "S4" for 125000; nothing for a bit rate slcan has no command for.
std::optional<std::string> BitRateCommand(unsigned bitRate);

// A frame as a line without its CR: "t1232AABB", "T1F0200801FF", "r1230",
// "R1F0200004", and four hex digits of milliseconds after it when a stamp is
// given. Upper-case hex; t/r for a standard identifier, T/R for an extended
// one; a length above 8 is sent as 8. The PC's transmit command and the
// adapter's received-frame line alike.
std::string FrameText(const Frame& frame, std::optional<std::uint16_t> stamp = std::nullopt);

// The transmit command for the frame, CR included: "T1F0200800401020304\r".
std::string Encode(const Frame& frame);

struct Event {
  enum class Type {
    kOk,            // an empty line: the answer CR to a command
    kConfirmation,  // "z" or "Z": a transmit command was taken
    kBell,          // BEL: the adapter refused a command
    kFrame,         // a received frame
    kMalformed,     // a frame line that does not parse, or an over-long line
    kOther,         // any other line (an answer to V, N or F)
  };
  Type type = Type::kOk;
  Frame frame;                             // for kFrame
  std::optional<std::uint16_t> timestamp;  // for kFrame, when the adapter adds one
  std::string text;                        // the line, for kMalformed and kOther
  std::string problem;                     // why a line is malformed
};

// One line as the adapter sent it, without its CR.
Event ParseLine(std::string_view line);

// A command line as the adapter reads it, without its CR.
struct Command {
  enum class Kind {
    kOpen,             // O
    kListenOnly,       // L
    kClose,            // C
    kSetBitRate,       // Sn: bitRate holds the rate
    kSetBitTiming,     // sxxyy: the BTR register form
    kTransmit,         // t, T, r, R: frame holds it
    kSetTimestamps,    // Z0 / Z1: timestamps holds the choice
    kVersion,          // V
    kFirmwareVersion,  // v
    kSerialNumber,     // N
    kStatusFlags,      // F
  };
  Kind kind = Kind::kOpen;
  unsigned bitRate = 0;
  bool timestamps = false;
  Frame frame;
};

// A parsed command line, or the reason it is malformed.
struct ParsedCommand {
  std::optional<Command> command;
  std::string error;
};

ParsedCommand ParseCommand(std::string_view line);

// Splits the adapter's byte stream into events. A line counts once its CR
// has arrived; LF is ignored, so CR LF line ends do no harm.
class Reader {
 public:
  std::optional<Event> feed(std::uint8_t byte);
  // Whether part of a line has arrived without its CR.
  bool midLine() const { return !line_.empty() || overlong_; }

 private:
  std::string line_;
  bool overlong_ = false;
};

}  // namespace slcan
}  // namespace canlink

#endif  // CANLINK_SLCAN_CODEC_H

// The text of the serial-line CAN protocol (slcan): the PC's commands and
// the adapter's answers and received-frame lines, without any I/O.
//
// Commands end with CR; the adapter answers CR for OK and BEL for an error,
// some answer "z" / "Z" and CR after a transmit command. Received frames
// arrive as t/T/r/R lines, optionally followed by four hex digits of
// milliseconds when the adapter's time stamps are on.
#ifndef CANLINK_SLCAN_CODEC_H
#define CANLINK_SLCAN_CODEC_H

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

// "S4" for 125000; nothing for a bit rate slcan has no command for.
std::optional<std::string> BitRateCommand(unsigned bitRate);

// The transmit command for the frame, CR included: "T1F0200800401020304\r".
// Upper-case hex; t/r for a standard identifier, T/R for an extended one.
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

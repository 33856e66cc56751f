// The command line of imagepush:
//
//   imagepush [--select ID [DATA...] | --node CODE] [--address ADDR] [--wait MS]
//             [--quiet | --json] [-v...] PORT IMAGE
//   imagepush [...] --slcan PORT [--bitrate N] [--ack-timeout MS] IMAGE
//   imagepush [...] --socketcan IFACE [--ack-timeout MS] IMAGE
//   imagepush --ping [...] PORT  |  --ping --slcan PORT  |  --ping --socketcan IFACE
//   imagepush --help | --version
#ifndef IMAGEPUSH_COMMAND_LINE_H
#define IMAGEPUSH_COMMAND_LINE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "update_session.h"

namespace imagepush {

// Where an application image goes when the command line names no address:
// just above the node's boot loader.
constexpr std::uint32_t kDefaultAddress = 0x1000;

// The select frame of --node CODE: hopper's identifier, the code as its one
// data byte.
constexpr std::uint32_t kNodeSelectIdentifier = 0x1F028000;

// How the frames reach the bus: through the relay adapter's serial packets,
// or through an ordinary CAN adapter with the PC in the relay adapter's place.
enum class Link { kRelay, kSlcan, kSocketCan };

// The bus's bit rate when --bitrate is not given: the update protocol's.
constexpr unsigned kDefaultBitRate = 125000;

struct Options {
  bool help = false;     // print the usage text and do nothing else
  bool version = false;  // print the version and do nothing else
  bool quiet = false;    // nothing on standard output; errors still on standard error
  bool json = false;     // standard output: one JSON summary of the run, nothing else
  int verbosity = 0;     // -v: every packet or frame on standard error; -vv: with times
  bool pingOnly = false; // --ping: one ping, nothing else sent, no image
  // How long to ping for the node's boot loader before the download.
  std::chrono::milliseconds bootLoaderWait = kDefaultBootLoaderWait;
  Link link = Link::kRelay;
  std::string port;      // as typed: "COM<n>", a device path on POSIX, or the SocketCAN interface
  unsigned bitRate = kDefaultBitRate;  // of the slcan adapter's CAN channel
  // The wait for the node's acknowledgement of each frame over a CAN
  // adapter; nothing for the link's own default.
  std::optional<std::chrono::milliseconds> ackTimeout;
  std::string image;     // path of the image file
  std::uint32_t address = kDefaultAddress;  // of a raw binary
  bool addressGiven = false;
  std::optional<SelectRequest> select;  // sent first, then the boot loader awaited
};

// A command line that names no run; what() says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads argv[1..argc-1]; throws UsageError.
Options ParseCommandLine(int argc, const char* const* argv);

// The number of "COM<n>" (upper-case COM, then decimal digits only, n >= 1),
// or nothing.
std::optional<int> ParseComPort(const std::string& text);

// A 32-bit number written 0x<hex> or in decimal, or nothing.
// (Select identifiers and data bytes are hexadecimal, with or without 0x,
// as targetpick takes them.)
std::optional<std::uint32_t> ParseNumber(const std::string& text);

// The usage text, ending in a newline.
std::string UsageText();
// Its first line and where to find the rest, for a bad command line.
std::string ShortUsageText();

}  // namespace imagepush

#endif  // IMAGEPUSH_COMMAND_LINE_H

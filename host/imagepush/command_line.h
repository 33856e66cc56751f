// The command line of imagepush:
//
//   imagepush PORT IMAGE [--address ADDR]
//   imagepush --help
#ifndef IMAGEPUSH_COMMAND_LINE_H
#define IMAGEPUSH_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace imagepush {

// Where an application image goes when the command line names no address:
// just above the node's boot loader.
constexpr std::uint32_t kDefaultAddress = 0x1000;

struct Options {
  bool help = false;  // print the usage text and do nothing else
  std::string port;   // as typed: "COM<n>", or a device path on POSIX
  std::string image;  // path of the raw binary image
  std::uint32_t address = kDefaultAddress;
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
std::optional<std::uint32_t> ParseNumber(const std::string& text);

// The usage text, ending in a newline.
std::string UsageText();
// Its first line and where to find the rest, for a bad command line.
std::string ShortUsageText();

}  // namespace imagepush

#endif  // IMAGEPUSH_COMMAND_LINE_H

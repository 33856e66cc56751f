#include "command_line.h"

#include <climits>
#include <vector>

namespace imagepush {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits of `base` only, the whole text, within `limit`.
std::optional<std::uint64_t> ReadDigits(const std::string& text, std::size_t from, int base,
                                        std::uint64_t limit) {
  if (from >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (IsDigit(c)) {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<int> ParseComPort(const std::string& text) {
  if (text.compare(0, 3, "COM") != 0) return std::nullopt;
  const std::optional<std::uint64_t> number = ReadDigits(text, 3, 10, INT_MAX);
  if (!number || *number == 0) return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<std::uint32_t> ParseNumber(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::optional<std::uint64_t> value =
      ReadDigits(text, hex ? 2 : 0, hex ? 16 : 10, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

Options ParseCommandLine(int argc, const char* const* argv) {
  Options options;
  std::vector<std::string> positional;
  bool addressGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    std::optional<std::string> addressText;
    if (argument == "--address") {
      if (i + 1 >= argc) throw UsageError("--address needs a value");
      addressText = argv[++i];
    } else if (argument.compare(0, 10, "--address=") == 0) {
      addressText = argument.substr(10);
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw UsageError("unknown option " + argument);
    } else {
      positional.push_back(argument);
      continue;
    }
    if (addressGiven) throw UsageError("--address given twice");
    addressGiven = true;
    const std::optional<std::uint32_t> address = ParseNumber(*addressText);
    if (!address) {
      throw UsageError("--address takes a 32-bit number, 0x<hex> or decimal: " + *addressText);
    }
    if (*address % 4 != 0) throw UsageError("--address must be a multiple of 4: " + *addressText);
    options.address = *address;
  }
  if (positional.size() != 2) {
    throw UsageError(positional.size() < 2 ? "PORT and IMAGE are needed"
                                           : "unexpected argument " + positional[2]);
  }
  options.port = positional[0];
  options.image = positional[1];
  return options;
}

std::string ShortUsageText() {
  return "usage: imagepush PORT IMAGE [--address ADDR]   (imagepush --help tells more)";
}

std::string UsageText() {
  return "usage: imagepush PORT IMAGE [--address ADDR]\n"
         "       imagepush --help\n"
         "\n"
         "Writes the application IMAGE (a raw binary) into the CAN node that the relay\n"
         "adapter on PORT has selected (with targetpick) and then resets the node.\n"
         "\n"
         "  PORT            COM<n>, or on Linux a device path such as /dev/ttyUSB0\n"
         "  IMAGE           the image file: 1 to 258048 (0x3F000) bytes, whole words\n"
         "  --address ADDR  flash address of the image, 0x<hex> or decimal, a\n"
         "                  multiple of 4 (default 0x1000)\n"
         "\n"
         "Exit codes:\n"
         "  0  the node took the image and was reset\n"
         "  1  bad command line\n"
         "  2  the image file cannot be read\n"
         "  3  the image is empty, too large, not whole words or runs past the end of flash\n"
         "  4  the port does not open or cannot be used\n"
         "  5  no answer byte or status reply from the adapter in time\n"
         "  6  a packet was refused (NAK) on every try, or answered with a stray byte\n"
         "  7  the adapter's status reply was corrupt on every try\n"
         "  8  the adapter reported a status other than SERIAL_STATUS_SUCCESS\n";
}

}  // namespace imagepush

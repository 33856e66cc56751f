#include "command_line.h"

#include <climits>
#include <vector>

#include "arguments.h"
#include "canlink/slcan_codec.h"
#include "protocol/serial_protocol.h"

namespace imagepush {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits of `base` only, the whole text, within `limit`.
std::optional<std::uint64_t> ReadDigits(const std::string& text, std::size_t from, int base,
                                        std::uint64_t limit) {
  // No digits at all is a failure, not zero: "COM" alone ends up here.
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
    // In base 10 the letters never get a digit, so they stay at -1 and are refused here.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Testing after each digit keeps the value within the limit before the next multiplication.
    // With the 32-bit limits used below, the 64-bit arithmetic therefore cannot overflow, however
    // long the text is.
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<int> ParseComPort(const std::string& text) {
  // A text shorter than three characters compares unequal, so it needs no length check of its own.
  if (text.compare(0, 3, "COM") != 0) return std::nullopt;
  // The INT_MAX limit is what makes the cast to int below lossless. Signs and spaces are refused,
  // as only digits may follow: "COM+5" gives nothing.
  const std::optional<std::uint64_t> number = ReadDigits(text, 3, 10, INT_MAX);
  if (!number || *number == 0) return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<std::uint32_t> ParseNumber(const std::string& text) {
  // A bare "0x" is too short to count as hex and then fails as decimal on the 'x'. A leading zero
  // does not mean octal: "010" is ten.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::optional<std::uint64_t> value =
      ReadDigits(text, hex ? 2 : 0, hex ? 16 : 10, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

namespace {

// A select identifier or data byte, as targetpick reads them.
std::optional<std::uint64_t> SelectNumber(const std::string& text) {
  // Anything that starts with '-' is no number here, so a following option such as --quiet, or
  // "--", ends the data bytes of --select.
  if (text.empty() || text[0] == '-') return std::nullopt;
  return targetpick::ParseWholeHexNumber(text.c_str());
}

// On entry argv[i] is "--select" itself. On return i stands on the last argument used, and the
// caller's loop steps past it.
SelectRequest ReadSelect(int argc, const char* const* argv, int& i) {
  if (i + 1 >= argc) throw UsageError("--select needs an identifier");
  const std::string idText = argv[++i];
  const std::optional<std::uint64_t> identifier = SelectNumber(idText);
  if (!identifier || !targetpick::IsSelectIdentifier(*identifier)) {
    throw UsageError("--select takes a hex CAN identifier of 29 bits (at most 0x1FFFFFFF): " +
                     idText);
  }
  SelectRequest select;
  select.identifier = static_cast<std::uint32_t>(*identifier);
  // Data bytes: the hex numbers up to 0xFF that follow, at most eight.
  while (i + 1 < argc && select.data.size() < SERIAL_SELECT_MAX_DATA) {
    // Looks ahead without moving i, so the argument that ends the data is left for the caller. In
    // "--select 1F028000 05 COM3 app.bin" the 05 is taken and COM3 stops the loop. A positional
    // argument that reads as a hex number up to 0xFF would be taken as data, too; "--" before it
    // prevents that.
    const std::optional<std::uint64_t> value = SelectNumber(argv[i + 1]);
    if (!value || *value > 0xFF) break;
    select.data.push_back(static_cast<std::uint8_t>(*value));
    ++i;
  }
  // This has to wait until the data is complete, because only the identifier with exactly this one
  // byte is refused. The same identifier with other data passes.
  if (select.identifier == SELF_UPDATE_ID && select.data.size() == 1 &&
      select.data[0] == SELF_UPDATE_DATA) {
    throw UsageError("--select 0xFFFFFFFF 0x00 sends the adapter itself into its ROM update, "
                     "after which no update can go through it; use targetpick for that");
  }
  return select;
}

SelectRequest ReadNode(const std::string& text) {
  const std::optional<std::uint32_t> code = ParseNumber(text);
  // The code travels as a single data byte, so larger numbers are refused instead of being cut off
  // by the cast below.
  if (!code || *code > 0xFF) {
    throw UsageError("--node takes a select code from 0 to 255, decimal or 0x<hex>: " + text);
  }
  SelectRequest select;
  select.identifier = kNodeSelectIdentifier;
  select.data.push_back(static_cast<std::uint8_t>(*code));
  return select;
}

// The value of "--name VALUE" or "--name=VALUE" at argv[i], or nothing
// when argv[i] is another argument.
std::optional<std::string> OptionValue(int argc, const char* const* argv, int& i,
                                       const std::string& name) {
  // Moves i only when the value is a separate argument. With no match i is untouched, so the
  // caller can try one name after another on the same argument.
  const std::string argument = argv[i];
  if (argument == name) {
    if (i + 1 >= argc) throw UsageError(name + " needs a value");
    // The next argument is taken whatever it looks like: "--node --quiet" hands "--quiet" to the
    // number check, which refuses it.
    return std::string(argv[++i]);
  }
  // For "--address=0x2000" the first ten characters match "--address=" and the value starts at
  // index 10. "--addressX" matches neither form, and "--address=" yields an empty value, which is
  // not the same as no match.
  if (argument.compare(0, name.size() + 1, name + "=") == 0) return argument.substr(name.size() + 1);
  return std::nullopt;
}

// The longest acknowledgement wait taken: ten minutes is no wait but a hang.
constexpr std::uint32_t kMaxAckTimeoutMillis = 600000;
// The longest wait for a boot loader: an hour, for a node switched on by hand.
constexpr std::uint32_t kMaxWaitMillis = 3600000;

// Meant for the two CAN adapter links; the relay has no option of its own, and would come out as
// "--socketcan".
std::string LinkOption(Link link) { return link == Link::kSlcan ? "--slcan" : "--socketcan"; }

}  // namespace

Options ParseCommandLine(int argc, const char* const* argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
    if (argument == "--version") {
      options.version = true;
      return options;
    }
  }
  bool optionsDone = false;
  bool bitRateGiven = false;
  bool waitGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsDone || argument.empty() || argument[0] != '-' || argument == "-") {
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsDone = true;
    } else if (argument == "--quiet" || argument == "-q") {
      options.quiet = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--verbose") {
      ++options.verbosity;
    } else if (argument.size() >= 2 && argument[1] == 'v' &&
               argument.find_first_not_of('v', 1) == std::string::npos) {
      options.verbosity += static_cast<int>(argument.size() - 1);  // -v, -vv, ...
    } else if (argument == "--ping") {
      options.pingOnly = true;
    } else if (const std::optional<std::string> wait = OptionValue(argc, argv, i, "--wait")) {
      if (waitGiven) throw UsageError("--wait given twice");
      waitGiven = true;
      const std::optional<std::uint32_t> value = ParseNumber(*wait);
      if (!value || *value == 0 || *value > kMaxWaitMillis) {
        throw UsageError("--wait takes milliseconds from 1 to " + std::to_string(kMaxWaitMillis) +
                         ": " + *wait);
      }
      options.bootLoaderWait = std::chrono::milliseconds(*value);
    } else if (argument == "--select") {
      if (options.select) throw UsageError("--select or --node given twice");
      options.select = ReadSelect(argc, argv, i);
    } else if (const std::optional<std::string> node = OptionValue(argc, argv, i, "--node")) {
      if (options.select) throw UsageError("--select or --node given twice");
      options.select = ReadNode(*node);
    } else if (const std::optional<std::string> slcanPort = OptionValue(argc, argv, i, "--slcan")) {
      if (options.link != Link::kRelay) throw UsageError("--slcan or --socketcan given twice");
      if (slcanPort->empty()) throw UsageError("--slcan needs a port");
      options.link = Link::kSlcan;
      options.port = *slcanPort;
    } else if (const std::optional<std::string> iface = OptionValue(argc, argv, i, "--socketcan")) {
      if (options.link != Link::kRelay) throw UsageError("--slcan or --socketcan given twice");
      if (iface->empty()) throw UsageError("--socketcan needs an interface name");
      options.link = Link::kSocketCan;
      options.port = *iface;
    } else if (const std::optional<std::string> rate = OptionValue(argc, argv, i, "--bitrate")) {
      if (bitRateGiven) throw UsageError("--bitrate given twice");
      bitRateGiven = true;
      const std::optional<std::uint32_t> value = ParseNumber(*rate);
      if (!value || !canlink::slcan::BitRateCommand(*value)) {
        throw UsageError("--bitrate takes one of 10000, 20000, 50000, 100000, 125000, 250000, "
                         "500000, 800000 and 1000000 (bit/s): " + *rate);
      }
      options.bitRate = *value;
    } else if (const std::optional<std::string> wait = OptionValue(argc, argv, i, "--ack-timeout")) {
      if (options.ackTimeout) throw UsageError("--ack-timeout given twice");
      const std::optional<std::uint32_t> value = ParseNumber(*wait);
      if (!value || *value == 0 || *value > kMaxAckTimeoutMillis) {
        throw UsageError("--ack-timeout takes milliseconds from 1 to " +
                         std::to_string(kMaxAckTimeoutMillis) + ": " + *wait);
      }
      options.ackTimeout = std::chrono::milliseconds(*value);
    } else if (const std::optional<std::string> address =
                   OptionValue(argc, argv, i, "--address")) {
      if (options.addressGiven) throw UsageError("--address given twice");
      options.addressGiven = true;
      const std::optional<std::uint32_t> value = ParseNumber(*address);
      if (!value) {
        throw UsageError("--address takes a 32-bit number, 0x<hex> or decimal: " + *address);
      }
      if (*value % 4 != 0) throw UsageError("--address must be a multiple of 4: " + *address);
      options.address = *value;
    } else {
      throw UsageError("unknown option " + argument);
    }
  }
  if (bitRateGiven && options.link != Link::kSlcan) {
    throw UsageError(options.link == Link::kRelay
                         ? "--bitrate is for an slcan adapter (--slcan PORT); the relay adapter's "
                           "bus runs at 125 kbit/s"
                         : "--bitrate is for an slcan adapter; a SocketCAN interface has its bit "
                           "rate set with ip link");
  }
  if (options.ackTimeout && options.link == Link::kRelay) {
    throw UsageError("--ack-timeout is for a CAN adapter (--slcan, --socketcan); the relay "
                     "adapter waits for the node itself");
  }
  if (options.quiet && options.json) throw UsageError("--quiet and --json do not go together");
  if (options.pingOnly) {
    if (options.select) {
      throw UsageError("--ping sends a ping and nothing else; it takes no --select or --node");
    }
    if (options.addressGiven || waitGiven) {
      throw UsageError(std::string("--ping takes no ") + (waitGiven ? "--wait" : "--address"));
    }
    const std::size_t expected = options.link == Link::kRelay ? 1 : 0;
    if (positional.size() != expected) {
      throw UsageError(positional.size() < expected
                           ? "PORT is needed"
                           : "--ping takes no image: unexpected argument " + positional[expected]);
    }
    if (options.link == Link::kRelay) options.port = positional[0];
    return options;
  }
  if (options.link != Link::kRelay) {
    if (positional.size() != 1) {
      throw UsageError(positional.empty() ? "IMAGE is needed"
                                          : "unexpected argument " + positional[1] + " (" +
                                                LinkOption(options.link) + " names the " +
                                                (options.link == Link::kSlcan ? "port" : "interface") +
                                                ")");
    }
    options.image = positional[0];
    return options;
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
  return "usage: imagepush [--select ID [DATA...] | --node CODE] [--quiet] PORT IMAGE   "
         "(or --slcan PORT IMAGE, --socketcan IFACE IMAGE, --ping PORT; imagepush --help tells "
         "more)";
}

std::string UsageText() {
  return "usage: imagepush [--select ID [DATA...] | --node CODE] [--address ADDR] [--wait MS]\n"
         "                 [--quiet | --json] [-v...] PORT IMAGE\n"
         "       imagepush [...] --slcan PORT [--bitrate N] [--ack-timeout MS] IMAGE\n"
         "       imagepush [...] --socketcan IFACE [--ack-timeout MS] IMAGE\n"
         "       imagepush --ping PORT | --ping --slcan PORT | --ping --socketcan IFACE\n"
         "       imagepush --help | --version\n"
         "\n"
         "Writes the application IMAGE into a CAN node through the relay adapter on PORT,\n"
         "or through an ordinary CAN adapter with this PC in the relay adapter's place,\n"
         "resets the node and checks that it left its boot loader for the new image.\n"
         "Without --select or --node the node must be in its boot loader (sent there with\n"
         "targetpick); imagepush pings for it for up to 3 s (--wait).\n"
         "\n"
         "  PORT             COM<n>, or on Linux a device path such as /dev/ttyUSB0\n"
         "  IMAGE            a raw binary, Intel HEX or ELF file (told by its content) of\n"
         "                   an application for 0x1000; a CRC header not filled in is\n"
         "                   stamped in memory (imagestamp stamps files), and an image\n"
         "                   without one is sent with a warning that the node cannot\n"
         "                   verify it\n"
         "  --select ID [DATA...]\n"
         "                   first send the select frame: ID a hex CAN identifier of 29\n"
         "                   bits, then 0 to 8 hex data bytes (as targetpick takes them;\n"
         "                   they end at the first argument that is none), and wait up\n"
         "                   to 3 s for the node's boot loader to answer a ping. Refused\n"
         "                   when a boot loader answers a ping before the select: that\n"
         "                   node would take the image\n"
         "  --node CODE      the same for the node whose select code is CODE (0-255,\n"
         "                   decimal or 0x<hex>): identifier 0x1F028000, data byte CODE\n"
         "  --wait MS        how long to ping for the node's boot loader before the\n"
         "                   download, in milliseconds (default 3000)\n"
         "  --ping           only ask whether a boot loader listens on the bus: one ping,\n"
         "                   nothing else sent, no IMAGE\n"
         "  --address ADDR   flash address of a raw binary, 0x<hex> or decimal (default\n"
         "                   0x1000, the only address the boot loader starts)\n"
         "  --slcan PORT     an slcan adapter (serial-line CAN) on PORT, COM<n> or a device\n"
         "                   path; the PC sends the update frames and awaits each answer\n"
         "  --bitrate N      the slcan adapter's CAN bit rate in bit/s (default 125000)\n"
         "  --socketcan IFACE\n"
         "                   a SocketCAN interface such as can0 (Linux only; its bit rate\n"
         "                   is set with ip link)\n"
         "  --ack-timeout MS with --slcan or --socketcan: how long to wait for the node's\n"
         "                   acknowledgement of each frame (default 50 ms, as the relay\n"
         "                   adapter waits)\n"
         "  --quiet, -q      print nothing but errors\n"
         "  --json           print one JSON object at the end instead: the steps, bytes,\n"
         "                   time, result, message and exit code; errors still go to\n"
         "                   standard error\n"
         "  --verbose, -v    on standard error, every packet (or frame) sent and every\n"
         "                   answer (or frame heard); twice (-vv): each with the time\n"
         "                   since the start\n"
         "\n"
         "Exit codes:\n"
         "  0  the node took the image, the reset was seen to leave, and the node left its\n"
         "     boot loader; with --ping: a boot loader answered\n"
         "  1  bad command line\n"
         "  2  the image file cannot be read\n"
         "  3  the image is no image the node can take and start: format, range, size,\n"
         "     vector table or CRC header\n"
         "  4  the port or interface does not open or cannot be used\n"
         "  5  no answer byte or status reply from the adapter in time; over a CAN\n"
         "     adapter: the adapter did not take a frame, or the node did not acknowledge\n"
         "     one, in time\n"
         "  6  a packet was refused (NAK) on every try, or answered with a stray byte; over\n"
         "     a CAN adapter: the adapter refused a frame on every try\n"
         "  7  the adapter's status reply was corrupt on every try\n"
         "  8  the adapter reported a status other than SERIAL_STATUS_SUCCESS; over a CAN\n"
         "     adapter: the node refused a step, answered a frame twice, or more than one\n"
         "     boot loader answered a ping\n"
         "  9  the node did not start the image: its updater still answers after the reset\n"
         " 10  no boot loader answered a ping within the wait (3 s, or --wait); with\n"
         "     --ping: none answered\n"
         " 11  before --select / --node a node already in its boot loader answered a ping;\n"
         "     nothing was selected (update that node with imagepush without --select)\n";
}

}  // namespace imagepush

#include "adapter_select.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "canlink/frame_channel.h"
#include "canlink/link_error.h"
#include "canlink/slcan_channel.h"
#include "canlink/slcan_codec.h"
#include "canlink/socketcan_channel.h"
#include "canlink/update_session.h"
#include "verbose.h"

namespace targetpick {
namespace {

// The relay form's codes where the steps match, and one of its own for a
// frame the adapter refused.
enum ExitCode {
  kExitAccepted = 0,
  kExitArgumentCount = 1,
  kExitBadAdapter = 2,
  kExitAdapterNotOpened = 3,
  kExitBadIdentifier = 4,
  kExitBadData = 5,
  kExitDataTooLarge = 6,
  // Covers every LinkError from the select step that is not a refusal by the adapter.
  kExitNoAnswer = 7,
  kExitRefused = 8,
};

constexpr unsigned kDefaultBitRate = 125000;
constexpr int kMaxData = 8;

bool IsSlcan(const char* argument) { return std::strcmp(argument, "--slcan") == 0; }
bool IsSocketCan(const char* argument) { return std::strcmp(argument, "--socketcan") == 0; }

// 125000 reads "125 kbit/s"; a rate that is not a whole number of thousands stays in bit/s.
std::string BitRateText(unsigned bitRate) {
  return bitRate % 1000 == 0 ? std::to_string(bitRate / 1000) + " kbit/s"
                             : std::to_string(bitRate) + " bit/s";
}

// A frame still queued in an adapter may be dropped when its channel
// closes: give it the time of two of the longest frames at the bit rate.
std::chrono::milliseconds DrainTime(unsigned bitRate) {
  constexpr unsigned kLongestFrameBits = 160;
  // The division rounds down and the fixed 10 ms covers the rest: 125000 gives 10 + 2 = 12 ms,
  // 10000 gives 10 + 32 = 42 ms. The bit rate must not be zero.
  return std::chrono::milliseconds(10 + 2 * kLongestFrameBits * 1000 / bitRate);
}

// Decimal digits only, the whole text, at most 32 bits.
std::optional<std::uint32_t> ParseBitRate(const char* text) {
  // Without this check an empty text would read as 0.
  if (*text == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void Complain(const std::string& text) {
  // Flushed first so that the stdout line comes before its explanation when both streams share a
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "targetpick: %s\n", text.c_str());
}

}  // namespace

bool NamesCanAdapter(int argc, char** argv) {
  return argc >= 2 && (IsSlcan(argv[1]) || IsSocketCan(argv[1]));
}

void PrintAdapterUsage() {
  std::puts("  targetpick --slcan PORT [--bitrate N] 0xXXXXXXXX 0xXX ... (0 to 8 bytes)");
  std::puts("  targetpick --socketcan IFACE 0xXXXXXXXX 0xXX ... (0 to 8 bytes)");
  std::puts("     PORT = COMnn or a device path of an slcan adapter, N = its bit rate (125000)");
  std::puts("     IFACE = a SocketCAN interface such as can0 (Linux)");
}

int RunOverCanAdapter(int argc, char** argv, const Verbose& verbose) {
  const bool slcan = IsSlcan(argv[1]);
  int first = 3;  // the identifier's position
  unsigned bitRate = kDefaultBitRate;
  if (slcan && argc > 3 && std::strcmp(argv[3], "--bitrate") == 0) first = 5;
  const int count = argc - first;  // identifier and data bytes
  if (argc < 3 || count < 1 || count > 1 + kMaxData) {
    std::printf("Wrong number of arguments! %d\n", argc);
    PrintAdapterUsage();
    return kExitArgumentCount;
  }
  const char* adapter = argv[2];
  if (!slcan && argc > 3 && std::strcmp(argv[3], "--bitrate") == 0) {
    std::printf("No bit rate for a SocketCAN interface: %s\n", adapter);
    Complain("a SocketCAN interface has its bit rate set with ip link");
    return kExitBadAdapter;
  }
  if (first == 5) {
    const std::optional<std::uint32_t> rate = ParseBitRate(argv[4]);
    if (!rate || !canlink::slcan::BitRateCommand(*rate)) {
      std::printf("Not a bit rate of an slcan adapter: %s\n", argv[4]);
      Complain("the bit rates are 10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000 "
               "and 1000000");
      return kExitBadAdapter;
    }
    bitRate = *rate;
  }
  if (slcan) {
    try {
      canlink::SlcanDevice(adapter);
    } catch (const canlink::LinkError& error) {
      std::printf("First argument not a valid slcan port: %s\n", adapter);
      Complain(error.what());
      return kExitBadAdapter;
    }
  }

  std::unique_ptr<canlink::FrameChannel> channel;
  canlink::SlcanChannel* slcanChannel = nullptr;
  try {
    if (slcan) {
      canlink::SlcanOptions options;
      options.bitRate = bitRate;
      std::unique_ptr<canlink::SlcanChannel> opened = canlink::SlcanChannel::open(adapter, options);
      slcanChannel = opened.get();
      channel = std::move(opened);
    } else {
      channel = canlink::SocketCanChannel::open(adapter);
    }
  } catch (const canlink::LinkError& error) {
    std::printf("Error opening CAN adapter %s\n", adapter);
    Complain(error.what());
    return kExitAdapterNotOpened;
  }
  if (slcan) {
    std::printf("Opened slcan adapter %s at %s successfully\n", adapter,
                BitRateText(bitRate).c_str());
  } else {
    std::printf("Opened SocketCAN interface %s successfully\n", adapter);
  }

  // A CAN adapter carries 29-bit identifiers only; the relay adapter's own
  // update request has no meaning here.
  const std::optional<std::uint64_t> identifier = ParseWholeHexNumber(argv[first]);
  if (!identifier || *identifier > kExtendedIdentifierMask) {
    std::printf("Second argument not a valid hex number: %s\n", argv[first]);
    if (identifier) {
      Complain(*identifier == SELF_UPDATE_ID
                   ? "0xFFFFFFFF asks the relay adapter to update itself; over a CAN adapter "
                     "the identifier has 29 bits (at most 0x1FFFFFFF)"
                   : "a CAN identifier has 29 bits (at most 0x1FFFFFFF)");
    }
    return kExitBadIdentifier;
  }
  std::vector<std::uint8_t> data;
  switch (ReadDataArguments(argc, argv, first + 1, data)) {
    case DataArguments::kNotANumber:
      return kExitBadData;
    case DataArguments::kTooLarge:
      return kExitDataTooLarge;
    case DataArguments::kRead:
      break;
  }

  verbose.packet("frame " + canlink::Describe(canlink::Frame::make(
                                static_cast<std::uint32_t>(*identifier), true, data.data(),
                                data.size())));
  TracingChannel traced(*channel, verbose);
  canlink::UpdateSession session(traced);
  int code = kExitAccepted;
  std::string failure;
  try {
    session.select(static_cast<std::uint32_t>(*identifier), data);
  } catch (const canlink::LinkError& error) {
    failure = error.what();
    code = error.kind() == canlink::ErrorKind::kAdapterRefused ? kExitRefused : kExitNoAnswer;
  }
  std::printf("%s ID: 0x%08X Data: ", code == kExitAccepted ? "Sent" : "Tried to send",
              static_cast<unsigned>(*identifier));
  for (std::uint8_t byte : data) std::printf("0x%02X ", static_cast<unsigned>(byte));
  if (code == kExitAccepted) {
    std::puts("\nThe adapter accepted the frame");
  } else {
    std::printf("\nThe adapter did not accept the frame: %s\n", failure.c_str());
  }
  if (slcanChannel) {
    if (code == kExitAccepted) std::this_thread::sleep_for(DrainTime(bitRate));
    try {
      slcanChannel->close();
    } catch (const canlink::LinkError& error) {
      Complain(std::string("note: ") + error.what());
    }
  }
  return code;
}

}  // namespace targetpick

// targetpick: sends one select-target packet to the relay adapter and reports
// the adapter's one-byte answer, or puts the select frame on the bus itself
// through an ordinary CAN adapter (adapter_select.h).
//
//   targetpick COM<n> <identifier> [<data byte> ...]
//   targetpick --slcan PORT [--bitrate N] <identifier> [<data byte> ...]
//   targetpick --socketcan IFACE <identifier> [<data byte> ...]
//
// -v or --verbose anywhere on the line tells the packet and the answer on
// standard error, -vv also every step with its time.
//
// The exit code tells how far the run got.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter_select.h"
#include "arguments.h"
#include "select_packet.h"
#include "serial/serial_port.h"
#include "verbose.h"

namespace targetpick {
namespace {

enum ExitCode {
  kExitAnswered = 0,
  kExitArgumentCount = 1,
  kExitBadPort = 2,
  kExitPortNotOpened = 3,
  kExitBadIdentifier = 4,
  kExitBadData = 5,
  kExitDataTooLarge = 6,
  kExitNoAnswer = 7,
};

using hostserial::SerialPort;

// Time-outs of the link in milliseconds: the one answer byte is given up
// after 1 * 1 + 99 = 100 ms, a write of n bytes after 200 + 50 * n ms. The
// adapter answers within a millisecond, but a USB serial converter holds
// received bytes for its latency timer (16 ms by default) before passing
// them on.
constexpr hostserial::SerialTimeouts kSerialTimeouts{2, 1, 99, 50, 200};
constexpr unsigned kSerialBaudRate = 115200;

// Program name, port, identifier and up to eight data bytes.
constexpr int kMinArguments = 3;
constexpr int kMaxArguments = kMinArguments + SERIAL_SELECT_MAX_DATA;
constexpr int kFirstDataArgument = 3;

#ifndef CANUP_TOOLS_VERSION
#define CANUP_TOOLS_VERSION "(built outside the project's build)"
#endif

void PrintUsage() {
  std::puts("  targetpick COMnn 0xXXXXXXXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX }");
  std::puts("     nn = COM port number (1 - 99)");
  std::puts("     0xXXXXXXXX = The CAN arbitration ID of the command to switch to bootloader");
  std::puts("     0xXX = 0 to 8 hex bytes that are sent to identify which device is selected");
}

void PrintHelp() {
  PrintUsage();
  std::puts("");
  std::puts("Sends the CAN identifier (29 bits, or 0xFFFFFFFF with the single data byte 0x00");
  std::puts("for the adapter's own update) and the data bytes to the relay adapter on the port,");
  std::puts("which puts them on the CAN bus as one frame; the selected node enters its boot");
  std::printf("loader. The port is COM<n>%s\n",
              SerialPort::isDevicePath("/") ? ", or a device path such as /dev/ttyUSB0." : ".");
  std::puts("");
  std::puts("Exit codes: 0 the adapter answered (its answer byte is printed), 1 wrong number");
  std::puts("of arguments, 2 bad port, 3 the port does not open, 4 bad identifier, 5 a data");
  std::puts("byte is not a hex number, 6 a data byte is greater than 0xFF, 7 no answer.");
  std::puts("");
  std::puts("With an ordinary CAN adapter the PC sends the frame (29-bit identifier) itself:");
  PrintAdapterUsage();
  std::puts("Exit codes as above; 0 the adapter accepted the frame, 2 bad port or bit rate,");
  std::puts("3 the adapter does not open or answer its set-up, 7 the adapter did not take the");
  std::puts("frame in time, 8 the adapter refused the frame on every try.");
  std::puts("");
  std::puts("  -v, --verbose            anywhere on the line: the packet (or frame) and the");
  std::puts("                           answer on standard error; twice (-vv) also every step");
  std::puts("                           on the port and every frame sent or heard, timed");
  std::puts("  targetpick --help       this text");
  std::puts("  targetpick --version    the version of the tool");
}

// The answer byte as the adapter means it.
std::string AnswerMeaning(std::uint8_t answer) {
  if (answer == SERIAL_ACK) return "ACK, the adapter took the packet";
  if (answer == SERIAL_NAK) return "NAK, the adapter found the checksum wrong and dropped the packet";
  return "not an answer the adapter gives";
}

// "1F028000#02": the frame the adapter is asked to send, as candump writes it.
std::string FrameText(std::uint32_t identifier, const std::vector<std::uint8_t>& data) {
  char id[12];
  std::snprintf(id, sizeof id, "%08X#", static_cast<unsigned>(identifier));
  std::string text = id;
  for (std::uint8_t byte : data) text += HexBytes(&byte, 1);
  return text;
}

int Run(int argc, char** argv, const Verbose& verbose) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("targetpick %s\n", CANUP_TOOLS_VERSION);
    return kExitAnswered;
  }
  std::puts("Program to select CAN ID for download, Version 1.00");
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintHelp();
    return kExitAnswered;
  }

  if (NamesCanAdapter(argc, argv)) return RunOverCanAdapter(argc, argv, verbose);

  if (argc < kMinArguments || argc > kMaxArguments) {
    std::printf("Wrong number of arguments! %d\n", argc);
    PrintUsage();
    return kExitArgumentCount;
  }

  const char* portArgument = argv[1];
  std::string device;
  if (SerialPort::isDevicePath(portArgument)) {
    device = portArgument;
  } else {
    const std::optional<int> port = ParseComPort(portArgument);
    if (!port) {
      std::printf("First argument not a valid COM port: %s\n", portArgument);
      return kExitBadPort;
    }
    device = SerialPort::comDevice(*port);
  }

  hostserial::OpenError openError;
  const std::unique_ptr<SerialPort> serial = SerialPort::open(device, &openError);
  if (!serial) {
    std::printf("Error opening serial port %s\n", portArgument);
    std::fflush(stdout);
    std::fprintf(stderr, "targetpick: cannot open %s: %s\n", device.c_str(),
                 openError.describe().c_str());
    return kExitPortNotOpened;
  }
  std::printf("Opened serial port %s successfully\n", portArgument);
  verbose.step("opened " + device);

  // The whole argument must be the number, and one the frame can carry:
  // nothing may be dropped on the way to the bus without a word.
  const std::optional<std::uint64_t> identifier = ParseWholeHexNumber(argv[2]);
  if (!identifier || !IsSelectIdentifier(*identifier)) {
    std::printf("Second argument not a valid hex number: %s\n", argv[2]);
    std::fflush(stdout);
    if (identifier) {
      std::fprintf(stderr,
                   "targetpick: a CAN identifier has 29 bits (at most 0x1FFFFFFF); only "
                   "0xFFFFFFFF, the adapter's own update, is wider\n");
    }
    return kExitBadIdentifier;
  }

  std::vector<std::uint8_t> data;
  switch (ReadDataArguments(argc, argv, kFirstDataArgument, data)) {
    case DataArguments::kNotANumber:
      return kExitBadData;
    case DataArguments::kTooLarge:
      return kExitDataTooLarge;
    case DataArguments::kRead:
      break;
  }
  const int dataCount = static_cast<int>(data.size());
  const SelectPacket packet(static_cast<std::uint32_t>(*identifier), data.data(), data.size());

  verbose.packet("packet " + HexBytes(packet.bytes(), packet.size()) + ": the adapter is to send " +
                 FrameText(static_cast<std::uint32_t>(*identifier), data));
  serial->configure(kSerialBaudRate, kSerialTimeouts);
  verbose.step("set 115200 baud, 8N1; the answer is awaited for " +
               std::to_string(kSerialTimeouts.readTotalMultiplier + kSerialTimeouts.readTotalConstant) +
               " ms");
  serial->discardInput();
  serial->write(packet.bytes(), packet.size());
  verbose.step("wrote " + HexBytes(packet.bytes(), packet.size()));

  std::printf("Sent ID: 0x%08X Data: ", static_cast<unsigned>(*identifier));
  for (int i = 0; i < dataCount; ++i) std::printf("0x%02X ", static_cast<unsigned>(data[i]));

  const std::optional<std::uint8_t> answer = serial->readByte();
  if (answer) {
    verbose.step("read " + HexBytes(&*answer, 1));
  } else {
    verbose.step("read nothing");
  }
  int code = kExitNoAnswer;
  if (answer) {
    verbose.packet("answer " + HexBytes(&*answer, 1) + ": " + AnswerMeaning(*answer));
    std::printf("\nReceived: 0x%02X \n", static_cast<unsigned>(*answer));
    code = kExitAnswered;
    // The exit code stays 0 whatever the byte, but a byte the adapter never
    // sends means something else answered: an echoing port gives back the
    // packet's size byte.
    if (*answer != SERIAL_ACK && *answer != SERIAL_NAK) {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "targetpick: 0x%02X is neither the adapter's ACK (0x%02X) nor its NAK (0x%02X); "
                   "is %s the relay adapter's port?\n",
                   static_cast<unsigned>(*answer), SERIAL_ACK, SERIAL_NAK, portArgument);
    }
  } else {
    std::puts("\nNo acknowledgment received");
  }
  serial->discardInput();
  return code;
}

}  // namespace
}  // namespace targetpick

int main(int argc, char** argv) {
  targetpick::VerboseArguments arguments = targetpick::TakeVerboseOptions(argc, argv);
  const targetpick::Verbose verbose(arguments.level);
  const int count = static_cast<int>(arguments.argv.size());
  arguments.argv.push_back(nullptr);
  return targetpick::Run(count, arguments.argv.data(), verbose);
}

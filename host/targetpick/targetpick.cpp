// targetpick: sends one select-target packet to the relay adapter and reports
// the adapter's one-byte answer.
//
//   targetpick COM<n> <identifier> [<data byte> ...]
//
// The exit code tells how far the run got.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "select_packet.h"
#include "serial/serial_port.h"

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
// after 1 * 1 + 10 = 11 ms, a write of n bytes after 200 + 50 * n ms.
constexpr hostserial::SerialTimeouts kSerialTimeouts{2, 1, 10, 50, 200};
constexpr unsigned kSerialBaudRate = 115200;

// Program name, port, identifier and up to eight data bytes.
constexpr int kMinArguments = 3;
constexpr int kMaxArguments = kMinArguments + SERIAL_SELECT_MAX_DATA;
constexpr int kFirstDataArgument = 3;

void PrintUsage() {
  std::puts("  targetpick COMnn 0xXXXXXXXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX }");
  std::puts("     nn = COM port number (1 - 99)");
  std::puts("     0xXXXXXXXX = The CAN arbitration ID of the command to switch to bootloader");
  std::puts("     0xXX = 0 to 8 hex bytes that are sent to identify which device is selected");
}

int Run(int argc, char** argv) {
  std::puts("Program to select CAN ID for download, Version 1.00");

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

  const std::unique_ptr<SerialPort> serial = SerialPort::open(device);
  if (!serial) {
    std::printf("Error opening serial port %s\n", portArgument);
    return kExitPortNotOpened;
  }
  std::printf("Opened serial port %s successfully\n", portArgument);

  const std::optional<std::uint64_t> identifier = ParseHexNumber(argv[2]);
  if (!identifier || *identifier > 0xFFFFFFFFu) {
    std::printf("Second argument not a valid hex number: %s\n", argv[2]);
    return kExitBadIdentifier;
  }

  std::uint8_t data[SERIAL_SELECT_MAX_DATA] = {};
  const int dataCount = argc - kFirstDataArgument;
  for (int position = kFirstDataArgument; position < argc; ++position) {
    const std::optional<std::uint64_t> value = ParseHexNumber(argv[position]);
    if (!value) {
      std::printf("Argument %d is not a valid hex number: %s\n", position, argv[position]);
      return kExitBadData;
    }
    if (*value > 0xFF) {
      std::printf("Argument %d is greater than oxFF: %s\n", position, argv[position]);
      return kExitDataTooLarge;
    }
    data[position - kFirstDataArgument] = static_cast<std::uint8_t>(*value);
  }
  const SelectPacket packet(static_cast<std::uint32_t>(*identifier), data,
                            static_cast<std::size_t>(dataCount));

  serial->configure(kSerialBaudRate, kSerialTimeouts);
  serial->discardInput();
  serial->write(packet.bytes(), packet.size());

  std::printf("Sent ID: 0x%08X Data: ", static_cast<unsigned>(*identifier));
  for (int i = 0; i < dataCount; ++i) std::printf("0x%02X ", static_cast<unsigned>(data[i]));

  const std::optional<std::uint8_t> answer = serial->readByte();
  int code = kExitNoAnswer;
  if (answer) {
    std::printf("\nReceived: 0x%02X \n", static_cast<unsigned>(*answer));
    code = kExitAnswered;
  } else {
    std::puts("\nNo acknowledgment received");
  }
  serial->discardInput();
  return code;
}

}  // namespace
}  // namespace targetpick

int main(int argc, char** argv) { return targetpick::Run(argc, argv); }

// imagepush: writes an application image into the CAN node that the relay
// adapter has selected, through the adapter's serial link, and resets the
// node. The exit code tells how far the update got.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "console_report.h"
#include "exchange.h"
#include "exit_codes.h"
#include "image_file.h"
#include "protocol/serial_protocol.h"
#include "serial/serial_port.h"

namespace imagepush {
namespace {

// The line's time-outs; reads pass their own. A full packet takes 22 ms at
// 115200 baud.
constexpr hostserial::SerialTimeouts kLineTimeouts{0, 0, 2000, 2, 1000};

int Fail(int code, const std::string& message) {
  std::cout.flush();
  std::cerr << "imagepush: " << message << std::endl;
  return code;
}

ExitCode CodeFor(Failure failure) {
  switch (failure) {
    case Failure::kPort:
      return kExitPort;
    case Failure::kNoAnswer:
      return kExitNoAnswer;
    case Failure::kNotAcknowledged:
      return kExitNotAcknowledged;
    case Failure::kNoStatusReply:
      return kExitNoAnswer;
    case Failure::kBadStatusReply:
      return kExitBadStatusReply;
    case Failure::kStatus:
      return kExitStatus;
  }
  return kExitStatus;
}

// The port arguments this build takes.
std::string PortForms() {
  return hostserial::SerialPort::isDevicePath("/dev/ttyS0") ? "COM<n> or a device path" : "COM<n>";
}

// The device behind a port argument, or nothing when it names none.
std::optional<std::string> DeviceFor(const std::string& port) {
  if (hostserial::SerialPort::isDevicePath(port.c_str())) return port;
  const std::optional<int> number = ParseComPort(port);
  if (!number) return std::nullopt;
  return hostserial::SerialPort::comDevice(*number);
}

int Run(int argc, char** argv) {
  Options options;
  try {
    options = ParseCommandLine(argc, argv);
  } catch (const UsageError& error) {
    return Fail(kExitUsage, std::string(error.what()) + "\n" + ShortUsageText());
  }
  if (options.help) {
    std::cout << UsageText();
    return kExitUpdated;
  }

  const std::optional<std::string> device = DeviceFor(options.port);
  if (!device) {
    return Fail(kExitUsage, "not a serial port: " + options.port + " (" + PortForms() + ")\n" +
                                ShortUsageText());
  }

  std::vector<std::uint8_t> image;
  try {
    image = LoadImage(options.image, options.address);
  } catch (const ImageUnreadable& error) {
    return Fail(kExitImageUnreadable, error.what());
  } catch (const ImageInvalid& error) {
    return Fail(kExitImageInvalid, error.what());
  }

  char header[128];
  std::snprintf(header, sizeof header, "%u bytes for address 0x%08X",
                static_cast<unsigned>(image.size()), static_cast<unsigned>(options.address));
  std::cout << "Image " << options.image << ": " << header << std::endl;

  const std::unique_ptr<hostserial::SerialPort> port = hostserial::SerialPort::open(*device);
  if (!port) return Fail(kExitPort, "cannot open serial port " + options.port);
  if (!port->configure(SERIAL_BAUD_RATE, kLineTimeouts)) {
    return Fail(kExitPort, "cannot set serial port " + options.port + " to 115200 baud 8N1");
  }
  std::cout << "Port " << options.port << ": opened at 115200 baud" << std::endl;

  ConsoleReport report(std::cout);
  try {
    UpdateExchange(*port, report).run(image, options.address);
  } catch (const UpdateFailure& failure) {
    return Fail(CodeFor(failure.kind()), std::string("update failed: ") + failure.what());
  }
  report.summary(image.size(), options.address);
  return kExitUpdated;
}

}  // namespace
}  // namespace imagepush

int main(int argc, char** argv) { return imagepush::Run(argc, argv); }

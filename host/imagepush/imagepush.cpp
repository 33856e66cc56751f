// imagepush: writes an application image into a CAN node through the relay
// adapter's serial link, or through an ordinary CAN adapter (slcan,
// SocketCAN) with the PC in the relay adapter's place, optionally selecting
// the node first, resets the node and checks that it started the image. The
// exit code tells how far the update got.
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "can_adapter_transport.h"
#include "canlink/link_error.h"
#include "canlink/slcan_channel.h"
#include "canlink/socketcan_channel.h"
#include "command_line.h"
#include "console_report.h"
#include "exchange.h"
#include "exit_codes.h"
#include "image_file.h"
#include "protocol/serial_protocol.h"
#include "serial/serial_port.h"
#include "terminal.h"
#include "update_session.h"

#ifndef CANUP_TOOLS_VERSION
#define CANUP_TOOLS_VERSION "(built outside the project's build)"
#endif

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
    case Failure::kNoStatusReply:
      return kExitNoAnswer;
    case Failure::kNotAcknowledged:
      return kExitNotAcknowledged;
    case Failure::kBadStatusReply:
      return kExitBadStatusReply;
    case Failure::kStatus:
      return kExitStatus;
    case Failure::kNotStarted:
      return kExitNotStarted;
    case Failure::kNoBootLoader:
      return kExitNoBootLoader;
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

ConsoleReport::Style StyleFor(const Options& options) {
  if (options.quiet) return ConsoleReport::Style::kQuiet;
  return StandardOutputIsTerminal() ? ConsoleReport::Style::kTerminal
                                    : ConsoleReport::Style::kLines;
}

std::string BitRateText(unsigned bitRate) {
  return bitRate % 1000 == 0 ? std::to_string(bitRate / 1000) + " kbit/s"
                             : std::to_string(bitRate) + " bit/s";
}

// The CAN adapter's channel: an slcan adapter, closed when the update is
// done, or a SocketCAN socket.
struct AdapterChannel {
  std::unique_ptr<canlink::SlcanChannel> slcan;
  std::unique_ptr<canlink::SocketCanChannel> socketCan;
  canlink::FrameChannel& channel() {
    return slcan ? static_cast<canlink::FrameChannel&>(*slcan) : *socketCan;
  }
};

// Opens the adapter and tells the user. Throws canlink::LinkError.
AdapterChannel OpenAdapter(const Options& options, ConsoleReport& report) {
  AdapterChannel adapter;
  if (options.link == Link::kSlcan) {
    canlink::SlcanOptions slcan;
    slcan.bitRate = options.bitRate;
    adapter.slcan = canlink::SlcanChannel::open(options.port, slcan);
    report.note("Adapter " + options.port + ": slcan channel open at " +
                BitRateText(options.bitRate));
  } else {
    adapter.socketCan = canlink::SocketCanChannel::open(options.port);
    report.note("Interface " + options.port + ": SocketCAN socket bound");
  }
  return adapter;
}

int UpdateOverCanAdapter(const Options& options, const imagefile::Image& image,
                         ConsoleReport& report) {
  try {
    AdapterChannel adapter;
    try {
      adapter = OpenAdapter(options, report);
    } catch (const canlink::LinkError& error) {
      return Fail(CodeFor(FailureFor(error.kind())), error.what());
    }
    canlink::UpdateTimeouts timeouts;
    if (options.ackTimeout) timeouts.acknowledgement = *options.ackTimeout;
    CanAdapterTransport transport(adapter.channel(), timeouts);
    report.setDataStepName("data frames");
    UpdateStats stats;
    try {
      stats = UpdateSession(transport, report).run(image.bytes, image.address, options.select);
    } catch (const UpdateFailure& failure) {
      report.interrupt();
      return Fail(CodeFor(failure.kind()), std::string("update failed: ") + failure.what());
    }
    report.summary(stats, image.address);
    if (adapter.slcan) {
      try {
        adapter.slcan->close();
      } catch (const canlink::LinkError& error) {
        // The node has its image; only the adapter's channel may stay open.
        std::cerr << "imagepush: note: " << error.what() << std::endl;
      }
    }
    return kExitUpdated;
  } catch (const std::invalid_argument& error) {
    // A bit rate or frame the command line let through and the link cannot take.
    report.interrupt();
    return Fail(kExitUsage, error.what());
  }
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
  if (options.version) {
    std::cout << "imagepush " << CANUP_TOOLS_VERSION << std::endl;
    return kExitUpdated;
  }

  std::optional<std::string> device;
  if (options.link == Link::kRelay) {
    device = DeviceFor(options.port);
    if (!device) {
      return Fail(kExitUsage, "not a serial port: " + options.port + " (" + PortForms() + ")\n" +
                                  ShortUsageText());
    }
  } else if (options.link == Link::kSlcan) {
    try {
      canlink::SlcanDevice(options.port);
    } catch (const canlink::LinkError& error) {
      return Fail(kExitUsage, std::string(error.what()) + "\n" + ShortUsageText());
    }
  } else if (!canlink::SocketCanAvailable()) {
    return Fail(kExitPort, "SocketCAN (--socketcan " + options.port +
                               ") is not available on this system; use an slcan adapter with "
                               "--slcan " + PortForms());
  }

  LoadedImage loaded;
  try {
    loaded = LoadImage(options.image, options.address, options.addressGiven);
  } catch (const ImageUnreadable& error) {
    return Fail(kExitImageUnreadable, error.what());
  } catch (const ImageInvalid& error) {
    return Fail(kExitImageInvalid, error.what());
  } catch (const AddressNotForFormat& error) {
    return Fail(kExitUsage, error.what());
  }
  const imagefile::Image& image = loaded.image;

  ConsoleReport report(std::cout, StyleFor(options));
  report.note("Image " + options.image + " (" + imagefile::FormatName(image.format) +
              "): " + std::to_string(image.bytes.size()) + " bytes for address " +
              imagefile::Hex32(image.address));
  report.note("Image " + options.image + ": " + loaded.crcNote);
  if (!loaded.warning.empty()) std::cerr << "imagepush: warning: " << loaded.warning << std::endl;

  if (options.link != Link::kRelay) return UpdateOverCanAdapter(options, image, report);

  hostserial::OpenError openError;
  const std::unique_ptr<hostserial::SerialPort> port =
      hostserial::SerialPort::open(*device, &openError);
  if (!port) {
    const std::string which = *device == options.port ? options.port
                                                      : options.port + " (" + *device + ")";
    return Fail(kExitPort, "cannot open serial port " + which + ": " + openError.describe());
  }
  if (!port->configure(SERIAL_BAUD_RATE, kLineTimeouts)) {
    return Fail(kExitPort, "cannot set serial port " + options.port + " to 115200 baud 8N1");
  }
  report.note("Port " + options.port + ": opened at 115200 baud");

  RelayExchange exchange(*port, report);
  UpdateStats stats;
  try {
    stats = UpdateSession(exchange, report).run(image.bytes, image.address, options.select);
  } catch (const UpdateFailure& failure) {
    report.interrupt();
    return Fail(CodeFor(failure.kind()), std::string("update failed: ") + failure.what());
  }
  report.summary(stats, image.address);
  return kExitUpdated;
}

}  // namespace
}  // namespace imagepush

int main(int argc, char** argv) { return imagepush::Run(argc, argv); }

// imagepush: writes an application image into a CAN node through the relay
// adapter's serial link, or through an ordinary CAN adapter (slcan,
// SocketCAN) with the PC in the relay adapter's place, optionally selecting
// the node first, resets the node and checks that it started the image. The
// exit code tells how far the update got. --ping only asks whether a boot
// loader listens.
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
#include "json_report.h"
#include "protocol/serial_protocol.h"
#include "serial/serial_port.h"
#include "terminal.h"
#include "update_session.h"
#include "wire_trace.h"

#ifndef CANUP_TOOLS_VERSION
// Stands in when the build defines no version, so that --version still has something to print.
#define CANUP_TOOLS_VERSION "(built outside the project's build)"
#endif

namespace imagepush {
namespace {

// The line's time-outs; reads pass their own. A full packet takes 22 ms at
// 115200 baud.
constexpr hostserial::SerialTimeouts kLineTimeouts{0, 0, 2000, 2, 1000};

// Flushes the standard output first, so that notes already printed come before the error on a
// shared terminal. It returns the code it was given, which lets callers report and leave in one
// statement.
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
    case Failure::kSeveralUpdaters:
      return kExitStatus;
    case Failure::kNotStarted:
      return kExitNotStarted;
    case Failure::kNoBootLoader:
      return kExitNoBootLoader;
    case Failure::kInBootLoader:
      return kExitInBootLoader;
  }
  return kExitStatus;
}

// The port arguments this build takes.
std::string PortForms() {
  // The path serves as a probe: whether it counts as a device path tells which port forms the
  // messages should offer.
  return hostserial::SerialPort::isDevicePath("/dev/ttyS0") ? "COM<n> or a device path" : "COM<n>";
}

// The device behind a port argument, or nothing when it names none.
std::optional<std::string> DeviceFor(const std::string& port) {
  // A device path is taken as it stands; only other arguments are parsed as a COM port number.
  if (hostserial::SerialPort::isDevicePath(port.c_str())) return port;
  const std::optional<int> number = ParseComPort(port);
  if (!number) return std::nullopt;
  return hostserial::SerialPort::comDevice(*number);
}

ConsoleReport::Style StyleFor(const Options& options) {
  if (options.quiet || options.json) return ConsoleReport::Style::kQuiet;
  return StandardOutputIsTerminal() ? ConsoleReport::Style::kTerminal
                                    : ConsoleReport::Style::kLines;
}

std::string BitRateText(unsigned bitRate) {
  // The short form is used only when nothing is lost: 500000 gives "500 kbit/s", but 83333 stays
  // "83333 bit/s".
  return bitRate % 1000 == 0 ? std::to_string(bitRate / 1000) + " kbit/s"
                             : std::to_string(bitRate) + " bit/s";
}

const char* LinkName(Link link) {
  switch (link) {
    case Link::kRelay:
      return "relay";
    case Link::kSlcan:
      return "slcan";
    case Link::kSocketCan:
      return "socketcan";
  }
  return "relay";
}

// The CAN adapter's channel: an slcan adapter, closed when the update is
// done, or a SocketCAN socket.
struct AdapterChannel {
  // OpenAdapter() sets exactly one of the two pointers, and channel() relies on it: on an empty
  // object it would dereference a null pointer. The reference it returns is valid only as long as
  // the channel owned here.
  std::unique_ptr<canlink::SlcanChannel> slcan;
  std::unique_ptr<canlink::SocketCanChannel> socketCan;
  canlink::FrameChannel& channel() {
    return slcan ? static_cast<canlink::FrameChannel&>(*slcan) : *socketCan;
  }
};

// One run from the parsed command line to the exit code: the console
// lines, the JSON summary and the wire trace all hear of it here.
class Run {
 public:
  explicit Run(const Options& options)
      : options_(options),
        report_(std::cout, StyleFor(options)),
        both_(report_, json_),
        observer_(options.json ? static_cast<SessionObserver&>(both_) : report_),
        trace_(std::cerr, options.verbosity) {
    json_.set("tool", "imagepush");
    json_.set("mode", options.pingOnly ? "ping" : "update");
    json_.set("link", LinkName(options.link));
    json_.set("port", options.port);
  }

  int go();

 private:
  int finish(int code, const std::string& message);
  int finishFailure(const UpdateFailure& failure);
  int overRelay(const std::string& device);
  int overCanAdapter();
  // The update or the ping over the transport; the exit code.
  int drive(UpdateTransport& transport);

  const Options& options_;
  ConsoleReport report_;
  JsonReport json_;
  BothObservers both_;
  SessionObserver& observer_;
  WireTrace trace_;
  imagefile::Image image_;
};

int Run::finish(int code, const std::string& message) {
  if (code != kExitUpdated) Fail(code, message);
  if (options_.json) {
    std::string result = code == kExitUpdated ? "updated" : "failed";
    if (options_.pingOnly) result = code == kExitUpdated ? "answered" : "failed";
    json_.write(std::cout, result, code, message);
  }
  return code;
}

int Run::finishFailure(const UpdateFailure& failure) {
  report_.interrupt();
  const std::string what = options_.pingOnly ? "ping failed: " : "update failed: ";
  return finish(CodeFor(failure.kind()), what + failure.what());
}

int Run::go() {
  std::optional<std::string> device;
  if (options_.link == Link::kRelay) {
    device = DeviceFor(options_.port);
    if (!device) {
      return Fail(kExitUsage, "not a serial port: " + options_.port + " (" + PortForms() + ")\n" +
                                  ShortUsageText());
    }
  } else if (options_.link == Link::kSlcan) {
    try {
      canlink::SlcanDevice(options_.port);
    } catch (const canlink::LinkError& error) {
      return Fail(kExitUsage, std::string(error.what()) + "\n" + ShortUsageText());
    }
  } else if (!canlink::SocketCanAvailable()) {
    return finish(kExitPort, "SocketCAN (--socketcan " + options_.port +
                                 ") is not available on this system; use an slcan adapter with "
                                 "--slcan " + PortForms());
  }

  if (!options_.pingOnly) {
    json_.set("image", {{"path", options_.image}});
    LoadedImage loaded;
    try {
      loaded = LoadImage(options_.image, options_.address, options_.addressGiven);
    } catch (const ImageUnreadable& error) {
      return finish(kExitImageUnreadable, error.what());
    } catch (const ImageInvalid& error) {
      return finish(kExitImageInvalid, error.what());
    } catch (const AddressNotForFormat& error) {
      return Fail(kExitUsage, error.what());
    }
    image_ = loaded.image;
    json_.set("image", {{"path", options_.image},
                        {"format", imagefile::FormatName(image_.format)},
                        {"bytes", image_.bytes.size()},
                        {"address", imagefile::Hex32(image_.address)},
                        {"crc", loaded.crcNote}});
    report_.note("Image " + options_.image + " (" + imagefile::FormatName(image_.format) +
                 "): " + std::to_string(image_.bytes.size()) + " bytes for address " +
                 imagefile::Hex32(image_.address));
    report_.note("Image " + options_.image + ": " + loaded.crcNote);
    if (!loaded.warning.empty()) std::cerr << "imagepush: warning: " << loaded.warning << std::endl;
  }
  return options_.link == Link::kRelay ? overRelay(*device) : overCanAdapter();
}

int Run::drive(UpdateTransport& transport) {
  SessionTiming timing;
  timing.bootLoaderWait = options_.bootLoaderWait;
  UpdateSession session(transport, observer_, timing);
  try {
    if (options_.pingOnly) {
      if (!session.probe()) {
        report_.note("Ping: no boot loader answered");
        return finish(kExitNoBootLoader, "no boot loader answered the ping: no node on this bus "
                                         "is in its boot loader (or the bus or adapter is down)");
      }
      report_.note("Ping: a boot loader answered");
      return finish(kExitUpdated, "a boot loader answered the ping");
    }
    const UpdateStats stats = session.run(image_.bytes, image_.address, options_.select);
    report_.summary(stats, image_.address);
    json_.stats(stats);
  } catch (const UpdateFailure& failure) {
    return finishFailure(failure);
  }
  return finish(kExitUpdated, "the node took the image and left its boot loader");
}

int Run::overRelay(const std::string& device) {
  hostserial::OpenError openError;
  const std::unique_ptr<hostserial::SerialPort> port =
      hostserial::SerialPort::open(device, &openError);
  if (!port) {
    const std::string which = device == options_.port ? options_.port
                                                      : options_.port + " (" + device + ")";
    return finish(kExitPort, "cannot open serial port " + which + ": " + openError.describe());
  }
  if (!port->configure(SERIAL_BAUD_RATE, kLineTimeouts)) {
    return finish(kExitPort, "cannot set serial port " + options_.port + " to 115200 baud 8N1");
  }
  report_.note("Port " + options_.port + ": opened at 115200 baud");
  RelayExchange exchange(*port, observer_, {}, trace_.on() ? &trace_ : nullptr);
  return drive(exchange);
}

int Run::overCanAdapter() {
  try {
    AdapterChannel adapter;
    try {
      if (options_.link == Link::kSlcan) {
        canlink::SlcanOptions slcan;
        slcan.bitRate = options_.bitRate;
        adapter.slcan = canlink::SlcanChannel::open(options_.port, slcan);
        report_.note("Adapter " + options_.port + ": slcan channel open at " +
                     BitRateText(options_.bitRate));
      } else {
        adapter.socketCan = canlink::SocketCanChannel::open(options_.port);
        report_.note("Interface " + options_.port + ": SocketCAN socket bound");
      }
    } catch (const canlink::LinkError& error) {
      return finish(CodeFor(FailureFor(error.kind())), error.what());
    }
    canlink::UpdateTimeouts timeouts;
    if (options_.ackTimeout) timeouts.acknowledgement = *options_.ackTimeout;
    TracedChannel traced(adapter.channel(), trace_);
    CanAdapterTransport transport(trace_.on() ? traced : adapter.channel(), timeouts);
    report_.setDataStepName("data frames");
    const int code = drive(transport);
    if (code == kExitUpdated && adapter.slcan) {
      try {
        adapter.slcan->close();
      } catch (const canlink::LinkError& error) {
        // The node has its image; only the adapter's channel may stay open.
        std::cerr << "imagepush: note: " << error.what() << std::endl;
      }
    }
    return code;
  } catch (const std::invalid_argument& error) {
    // A bit rate or frame the command line let through and the link cannot take.
    report_.interrupt();
    return finish(kExitUsage, error.what());
  }
}

int Main(int argc, char** argv) {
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
  return Run(options).go();
}

}  // namespace
}  // namespace imagepush

int main(int argc, char** argv) { return imagepush::Main(argc, argv); }

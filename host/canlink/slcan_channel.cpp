/*
 * Talks to an slcan adapter over a serial port: commands go out as text, and the bytes coming back
 * are sorted into answers, echoes of frames sent, and frames heard on the bus. All waiting goes
 * through nextEvent(), so a call that waits for an answer also meets bus frames, and takeFrame()
 * puts these aside for receive(). Set-up has to close the channel, set the bit rate and open it,
 * in that order, before a frame can be sent. The list of frames awaiting their echo, filled by
 * send() and emptied as echoes are heard, decides what awaitDeparture() can report.
 */
#include "slcan_channel.h"

#include <cctype>
#include <stdexcept>
#include <utility>

#include "link_error.h"

namespace canlink {
namespace {

std::string Millis(std::chrono::milliseconds span) { return std::to_string(span.count()) + " ms"; }

// How many frames wait for their echo before an adapter that never echoed
// is taken for one that does not.
constexpr std::size_t kEchoWindow = 8;

// Takes "COM" in either case followed by digits alone: "com12" gives 12, while "COM", "COM0" and
// "COM1x" give nothing.
std::optional<int> ComNumber(const std::string& port) {
  if (port.size() < 4 || std::toupper(static_cast<unsigned char>(port[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(port[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(port[2])) != 'M') {
    return std::nullopt;
  }
  int number = 0;
  for (std::size_t i = 3; i < port.size(); ++i) {
    // The bound is tested before the next digit is added, so number stays at 99999 or less and
    // cannot overflow an int.
    if (!std::isdigit(static_cast<unsigned char>(port[i])) || number > 9999) return std::nullopt;
    number = number * 10 + (port[i] - '0');
  }
  if (number < 1) return std::nullopt;
  return number;
}

}  // namespace

// A COM name is turned into its device name first; other text must pass as a device path and is
// then returned unchanged.
std::string SlcanDevice(const std::string& port) {
  if (const std::optional<int> number = ComNumber(port)) {
    return hostserial::SerialPort::comDevice(*number);
  }
  if (!port.empty() && hostserial::SerialPort::isDevicePath(port.c_str())) return port;
  throw LinkError(ErrorKind::kPort,
                  "\"" + port + "\" names no serial port: give COM<n> or a device path");
}

std::unique_ptr<SlcanChannel> SlcanChannel::open(const std::string& port,
                                                 const SlcanOptions& options) {
  // Refused before the port is touched; setUp() relies on this check when it dereferences the same
  // command.
  if (!slcan::BitRateCommand(options.bitRate)) {
    throw std::invalid_argument("slcan has no bit-rate command for " +
                                std::to_string(options.bitRate) + " bit/s");
  }
  const std::string device = SlcanDevice(port);
  hostserial::OpenError why;
  std::unique_ptr<hostserial::SerialPort> serial = hostserial::SerialPort::open(device, &why);
  if (!serial) throw LinkError(ErrorKind::kPort, "cannot open " + port + ": " + why.describe());
  hostserial::SerialTimeouts timeouts;
  // readByte() takes only what has arrived; waits go through read().
  timeouts.readInterval = 0xFFFFFFFFu;
  // A write may block no longer than an answer may take.
  timeouts.writeTotalConstant = static_cast<unsigned>(options.answerTimeout.count());
  if (!serial->configure(options.lineBaudRate, timeouts)) {
    throw LinkError(ErrorKind::kPort, "cannot set " + port + " up for " +
                                          std::to_string(options.lineBaudRate) +
                                          " baud, 8 data bits, no parity");
  }
  // The channel owns the port before setUp() can throw. A failed set-up leaves open_ false, so the
  // destructor then sends nothing and just releases the port.
  std::unique_ptr<SlcanChannel> channel(new SlcanChannel(std::move(serial), options, port));
  channel->setUp();
  return channel;
}

SlcanChannel::SlcanChannel(std::unique_ptr<hostserial::SerialPort> port,
                           const SlcanOptions& options, std::string name)
    : port_(std::move(port)), options_(options), name_(std::move(name)) {}

SlcanChannel::~SlcanChannel() {
  if (!open_) return;
  try {
    close();
  } catch (const std::exception&) {
    // The port closes all the same; nothing more can be done about it here.
  }
}

void SlcanChannel::setUp() {
  // Bytes that arrived earlier could otherwise be taken for the answer to the first command.
  port_->discardInput();
  // A channel left open would refuse the bit rate; a closed one may answer
  // this with BEL, which is as good.
  if (command("C\r", "the close command (C)") == Answer::kNone) {
    throw LinkError(ErrorKind::kAdapterSilent,
                    "no answer from the adapter on " + name_ + " to the close command (C) within " +
                        Millis(options_.answerTimeout) + "; is it an slcan adapter, set for " +
                        std::to_string(options_.lineBaudRate) + " baud?");
  }
  const std::string rate = *slcan::BitRateCommand(options_.bitRate);
  const std::string rateName = "the bit-rate command (" + rate + ", " +
                               std::to_string(options_.bitRate / 1000) + " kbit/s)";
  require(rate + "\r", rateName);
  require("O\r", "the open command (O)");
  open_ = true;
  // Set only now, so frames heard during set-up, from a channel that was left open, never reach
  // receive().
  keepFrames_ = true;
}

void SlcanChannel::close() {
  if (!open_) return;
  // Cleared before the command goes out: should that throw, a second close() or the destructor
  // does not try again. With keepFrames_ off, frames heard while waiting for the answer are
  // dropped.
  open_ = false;
  keepFrames_ = false;
  received_.clear();
  awaitingEcho_.clear();
  require("C\r", "the close command (C)");
}

void SlcanChannel::require(const std::string& text, const std::string& what) {
  switch (command(text, what)) {
    case Answer::kOk:
      return;
    case Answer::kBell:
      throw LinkError(ErrorKind::kPort, "the adapter on " + name_ + " refused " + what);
    case Answer::kNone:
      break;
  }
  throw LinkError(ErrorKind::kAdapterSilent, "no answer from the adapter on " + name_ + " to " +
                                                 what + " within " + Millis(options_.answerTimeout));
}

// Only a BEL leads to another try. With sendTries at 3, three BELs end in kAdapterRefused, while
// silence ends the call at once.
void SlcanChannel::send(const Frame& frame) {
  if (!open_) throw LinkError(ErrorKind::kPort, "the slcan channel on " + name_ + " is closed");
  const std::string text = slcan::Encode(frame);
  const std::string what = "the frame " + Describe(frame);
  for (int tryNumber = 1; tryNumber <= options_.sendTries; ++tryNumber) {
    // Awaited before the command goes: an echo may come before the answer.
    awaitingEcho_.push_back(frame);
    // Until a first echo is seen the list is capped, so it cannot grow without end: the ninth
    // frame pushes out the first. Afterwards nothing is dropped, since each entry counts for
    // awaitDeparture().
    if (!echoes_ && awaitingEcho_.size() > kEchoWindow) awaitingEcho_.pop_front();
    switch (command(text, what)) {
      case Answer::kOk:
        return;
      case Answer::kBell:
        // The refused frame will have no echo. The list may already have been emptied while the
        // answer was awaited, hence the checks.
        if (!awaitingEcho_.empty() && awaitingEcho_.back() == frame) awaitingEcho_.pop_back();
        continue;
      case Answer::kNone:
        // Perhaps it went out; sending it again could deliver it twice.
        throw LinkError(ErrorKind::kAdapterSilent,
                        "no answer from the adapter on " + name_ + " to " + what + " within " +
                            Millis(options_.answerTimeout) +
                            " (some adapters answer only once another node has taken the frame "
                            "off the bus)");
    }
  }
  throw LinkError(ErrorKind::kAdapterRefused,
                  "the adapter on " + name_ + " refused " + what + " (BEL) on all " +
                      std::to_string(options_.sendTries) +
                      " tries; is its CAN channel open and the bus running?");
}

std::optional<Frame> SlcanChannel::receive(std::chrono::milliseconds within) {
  // One deadline for the whole call, so echoes and malformed lines do not prolong the wait.
  const Clock::time_point deadline = Clock::now() + within;
  while (received_.empty()) {
    const std::optional<slcan::Event> event = nextEvent(deadline);
    if (!event) return std::nullopt;
    takeFrame(*event);
  }
  Frame frame = received_.front();
  received_.pop_front();
  return frame;
}

Departure SlcanChannel::awaitDeparture(std::chrono::milliseconds within) {
  if (!echoes_) return Departure::kUnknown;
  const Clock::time_point deadline = Clock::now() + within;
  while (!awaitingEcho_.empty()) {
    const std::optional<slcan::Event> event = nextEvent(deadline);
    if (!event) return Departure::kPending;
    takeFrame(*event);
  }
  return Departure::kLeft;
}

// Answers do not say which command they belong to: the first OK, confirmation or BEL after the
// write is taken, so one command must be settled before the next is written.
SlcanChannel::Answer SlcanChannel::command(const std::string& text, const std::string& what) {
  write(text, what);
  const Clock::time_point deadline = Clock::now() + options_.answerTimeout;
  for (;;) {
    const std::optional<slcan::Event> event = nextEvent(deadline);
    if (!event) return Answer::kNone;
    switch (event->type) {
      case slcan::Event::Type::kOk:
      case slcan::Event::Type::kConfirmation:
        return Answer::kOk;
      case slcan::Event::Type::kBell:
        return Answer::kBell;
      default:
        // Frames heard meanwhile stay for receive().
        takeFrame(*event);
        break;
    }
  }
}

void SlcanChannel::write(const std::string& text, const std::string& what) {
  if (!port_->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    throw LinkError(ErrorKind::kPort,
                    "writing " + what + " to " + name_ + " failed; is the adapter still there?");
  }
}

std::optional<slcan::Event> SlcanChannel::nextEvent(Clock::time_point deadline) {
  for (;;) {
    std::uint8_t byte = 0;
    // Rounded up, so 0.3 ms left still waits 1 ms, and zero or less means the deadline has really
    // passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    bool got = false;
    if (left.count() <= 0) {
      // Past the deadline only what has arrived already counts.
      const std::optional<std::uint8_t> ready = port_->readByte();
      if (!ready) return std::nullopt;
      byte = *ready;
      got = true;
    } else {
      got = port_->read(&byte, 1, left) == 1;
      if (!got) {
        // A read that ends early means the line is gone, not that it is quiet.
        if (deadline - Clock::now() > std::chrono::milliseconds(5)) {
          throw LinkError(ErrorKind::kPort, "the line to the adapter on " + name_ + " went away");
        }
        return std::nullopt;
      }
    }
    if (std::optional<slcan::Event> event = reader_.feed(byte)) return event;
  }
}

void SlcanChannel::takeFrame(const slcan::Event& event) {
  if (event.type == slcan::Event::Type::kMalformed) {
    ++malformed_;
    return;
  }
  if (event.type != slcan::Event::Type::kFrame) return;
  // Our own frame back: it has left, and it answers nothing.
  if (!awaitingEcho_.empty() && event.frame == awaitingEcho_.front()) {
    awaitingEcho_.pop_front();
    echoes_ = true;
    return;
  }
  if (keepFrames_) received_.push_back(event.frame);
}

}  // namespace canlink

/*
 * Turns bytes from a serial link into adapter commands and answers, and bus events into counters,
 * status flags and frame lines. Each pump feeds the link's bytes through takeByte, which collects
 * a line until CR; carryOut parses it and execute acts on it. Answers and received frames share
 * one output buffer, so they reach the link in the order they arose. Frames to send wait in a
 * queue, whose front the bus takes through frameToSend and which transmissionEnded then removes or
 * keeps.
 */
#include "slcan_device.h"

#include <stdexcept>

namespace bench {
namespace {

using canlink::slcan::kOk;
constexpr char kRefused = canlink::slcan::kBell;
constexpr const char* kVersion = "V1010";          // hardware 1.0, software 1.0
constexpr const char* kFirmwareVersion = "v0100";  // firmware 1.00
constexpr unsigned kWarningLevel = 96;
constexpr unsigned kPassiveLevel = 128;
constexpr unsigned kBusOffLevel = 255;

// Space is refused too, since the range starts at '!'.
bool printableSerial(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

}  // namespace

SlcanDevice::SlcanDevice(SerialLink& link, Clock clock, SlcanOptions options)
    : link_(link), clock_(std::move(clock)), options_(std::move(options)) {
  if (!clock_) throw std::invalid_argument("an slcan device needs a clock");
  if (!printableSerial(options_.serialNumber)) {
    throw std::invalid_argument("slcan serial number '" + options_.serialNumber +
                                "' is not four printable characters");
  }
  if (options_.transmitQueue == 0 || options_.receiveBuffer == 0) {
    throw std::invalid_argument("slcan queue sizes must be positive");
  }
}

// The clock holds a reference, so the timeline must outlive the device.
SlcanDevice::SlcanDevice(SerialLink& link, const Timeline& timeline, SlcanOptions options)
    : SlcanDevice(link, [&timeline] { return timeline.now(); }, std::move(options)) {}

void SlcanDevice::pump() {
  for (std::uint8_t byte : link_.readAvailable()) takeByte(byte);
  if (!out_.empty()) {
    link_.write(out_);
    out_.clear();
  }
}

// An overlong line is swallowed up to its CR and refused once, so its tail is never taken for a
// new command.
void SlcanDevice::takeByte(std::uint8_t byte) {
  if (byte == '\n') return;
  if (byte != '\r') {
    if (line_.size() < canlink::slcan::kMaxCommandLine) {
      line_ += static_cast<char>(byte);
    } else {
      overlong_ = true;
    }
    return;
  }
  if (overlong_) {
    answer(std::string(1, kRefused));
  } else if (!line_.empty()) {
    carryOut(line_);
  }
  line_.clear();
  overlong_ = false;
}

void SlcanDevice::carryOut(const std::string& line) {
  const canlink::slcan::ParsedCommand parsed = canlink::slcan::ParseCommand(line);
  std::string reply;
  if (parsed.command && execute(*parsed.command, reply)) {
    answer(reply + kOk);
  } else {
    answer(std::string(1, kRefused));
  }
}

bool SlcanDevice::execute(const canlink::slcan::Command& command, std::string& reply) {
  using Kind = canlink::slcan::Command::Kind;
  switch (command.kind) {
    case Kind::kOpen:
    case Kind::kListenOnly:
      if (open_ || bitRate_ == 0) return false;
      openChannel(command.kind == Kind::kListenOnly);
      return true;
    case Kind::kClose:
      if (open_) closeChannel();
      return true;
    case Kind::kSetBitRate:
      if (open_) return false;
      bitRate_ = command.bitRate;
      return true;
    case Kind::kSetBitTiming:
      return false;
    case Kind::kSetTimestamps:
      if (open_) return false;
      timestamps_ = command.timestamps;
      return true;
    case Kind::kTransmit:
      if (!open_ || listenOnly_ || busOff_) return false;
      // With the default queue of 32, the 33rd waiting frame is refused; the latched flag lasts
      // until F reads it or the channel is opened again.
      if (transmit_.size() >= options_.transmitQueue) {
        latched_ |= kFlagTransmitFull;
        return false;
      }
      transmit_.push_back(fromLinkFrame(command.frame));
      reply = command.frame.extended ? "Z" : "z";
      notifyMedium();
      return true;
    case Kind::kVersion:
      reply = kVersion;
      return true;
    case Kind::kFirmwareVersion:
      reply = kFirmwareVersion;
      return true;
    case Kind::kSerialNumber:
      reply = "N" + options_.serialNumber;
      return true;
    case Kind::kStatusFlags: {
      if (!open_) return false;
      static const char kHex[] = "0123456789ABCDEF";
      const std::uint8_t flags = statusFlags();
      // High digit first: a bus error (0x80) with a full transmit queue (0x02) reads F82.
      reply = std::string("F") + kHex[flags >> 4] + kHex[flags & 0xF];
      return true;
    }
  }
  return false;
}

// Errors and latched flags start afresh, while bit rate and timestamp setting outlive a close.
void SlcanDevice::openChannel(bool listenOnly) {
  open_ = true;
  listenOnly_ = listenOnly;
  tec_ = 0;
  rec_ = 0;
  busOff_ = false;
  latched_ = 0;
  notifyMedium();
}

// With inFlight_ cleared, a late transmissionEnded returns early and does not pop from the emptied
// queue.
void SlcanDevice::closeChannel() {
  open_ = false;
  listenOnly_ = false;
  transmit_.clear();
  // A frame already on the wire finishes without us.
  inFlight_ = false;
  notifyMedium();
}

// Reading clears only the latched events; warning, passive and queue-full are worked out again
// from the present state.
std::uint8_t SlcanDevice::statusFlags() {
  std::uint8_t flags = latched_;
  if (tec_ >= kWarningLevel || rec_ >= kWarningLevel) flags |= kFlagErrorWarning;
  if (errorPassive()) flags |= kFlagErrorPassive;
  if (transmit_.size() >= options_.transmitQueue) flags |= kFlagTransmitFull;
  latched_ = 0;
  return flags;
}

std::uint32_t SlcanDevice::busBitRate() const { return open_ && !busOff_ ? bitRate_ : 0; }

std::optional<CanFrame> SlcanDevice::frameToSend() {
  if (!open_ || listenOnly_ || busOff_ || transmit_.empty()) return std::nullopt;
  // A copy goes out; the frame stays at the front until it is sent successfully.
  return transmit_.front();
}

void SlcanDevice::transmissionEnded(TxResult result) {
  if (!inFlight_) return;
  inFlight_ = false;
  switch (result) {
    case TxResult::Ok:
      transmit_.pop_front();
      if (tec_ > 0) --tec_;
      break;
    case TxResult::AckError:
      // The frame stays queued and goes again; an error-passive sender that
      // sees only acknowledgement errors counts no further.
      latched_ |= kFlagBusError;
      if (tec_ < kPassiveLevel) tec_ += 8;
      break;
    case TxResult::BitError:
      latched_ |= kFlagBusError;
      tec_ += 8;
      // From 0, 32 bit errors in a row give 256 and pass the limit; after 31 the count is 248 and
      // the frame is still queued.
      if (tec_ > kBusOffLevel) {
        busOff_ = true;
        transmit_.clear();
        notifyMedium();
      }
      break;
  }
}

void SlcanDevice::frameReceived(const CanFrame& frame) {
  if (rec_ > 0) --rec_;
  std::string text = timestamps_ ? formatSlcanFrame(frame, slcanStamp(clock_())) : formatSlcanFrame(frame);
  text += kOk;
  // Counts text still held here and bytes the host has not taken; a line that does not fit is
  // dropped whole, not cut short.
  if (out_.size() + link_.backlog() + text.size() > options_.receiveBuffer) {
    latched_ |= kFlagDataOverrun | kFlagReceiveFull;
    return;
  }
  answer(text);
}

void SlcanDevice::receiveError() {
  latched_ |= kFlagBusError;
  if (rec_ < kPassiveLevel) ++rec_;
}

}  // namespace bench

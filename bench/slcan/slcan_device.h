// A serial-line CAN adapter on the simulated bus: host tools speak slcan to
// it over a serial link (a pty), and it is one more node on a CanBus.
//
// Attach it like any node (bus.attach(device, "slcan")) and call pump()
// from the thread that runs the bus, whenever the host may have written
// and after the bus has moved on: pump reads the link, carries out each
// complete line at the present virtual time (a frame goes on the bus from
// then on) and writes the answers and the frames received since. Pacing
// virtual time to the wall clock is the caller's job.
//
// Answers: CR for done, BEL for refused (unknown or malformed line, a line
// over canlink::slcan::kMaxCommandLine, a frame while closed or listening only, a bit rate or
// timestamp change while open, O or L while open or before a bit rate, F
// while closed, a full transmit queue, BTR timing, which is not supported);
// "z"/"Z" + CR for a frame queued from t/r or T/R. An empty line and LF are
// ignored; C on a closed channel is a harmless CR.
//
// Like a controller it retransmits a frame nobody acknowledged until it gets
// through or the channel closes, counts transmit and receive errors (error
// warning at 96, error passive at 128, bus-off past 255 until the channel is
// opened again) and drops received frames the host does not read in time
// (data overrun). Not thread-safe: one thread pumps it and runs its bus.
#ifndef BENCH_SLCAN_SLCAN_DEVICE_H
#define BENCH_SLCAN_SLCAN_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bus/can_node.h"
#include "chip/timeline.h"
#include "serial_link.h"
#include "slcan_codec.h"
#include "slcan_lines.h"

namespace bench {

struct SlcanOptions {
  std::string serialNumber = "SB01";  // four characters, the N answer
  std::size_t transmitQueue = 32;     // frames waiting for the bus
  std::size_t receiveBuffer = 16384;  // bytes of frame lines the host has not read
};

class SlcanDevice : public CanNode {
 public:
  using Clock = std::function<Picos()>;

  // Status flag bits of the F answer.
  static constexpr std::uint8_t kFlagReceiveFull = 0x01;
  static constexpr std::uint8_t kFlagTransmitFull = 0x02;
  static constexpr std::uint8_t kFlagErrorWarning = 0x04;
  static constexpr std::uint8_t kFlagDataOverrun = 0x08;
  static constexpr std::uint8_t kFlagErrorPassive = 0x20;
  static constexpr std::uint8_t kFlagBusError = 0x80;

  // `clock` gives the present virtual time of the bus the device sits on.
  // Throws std::invalid_argument for a serial number of other than four
  // printable characters or a zero queue size.
  SlcanDevice(SerialLink& link, Clock clock, SlcanOptions options = {});
  SlcanDevice(SerialLink& link, const Timeline& timeline, SlcanOptions options = {});

  void pump();

  bool open() const { return open_; }
  bool listenOnly() const { return listenOnly_; }
  bool timestamps() const { return timestamps_; }
  std::uint32_t bitRate() const { return bitRate_; }  // 0 until S0-S8
  std::size_t queuedFrames() const { return transmit_.size(); }
  unsigned transmitErrors() const { return tec_; }
  unsigned receiveErrors() const { return rec_; }
  bool busOff() const { return busOff_; }

  std::uint32_t busBitRate() const override;
  bool drivesBus() const override { return !listenOnly_; }
  bool errorPassive() const override { return tec_ >= 128 || rec_ >= 128; }
  std::optional<CanFrame> frameToSend() override;
  void transmissionStarted() override { inFlight_ = true; }
  void transmissionEnded(TxResult result) override;
  void frameReceived(const CanFrame& frame) override;
  void receiveError() override;

 private:
  void takeByte(std::uint8_t byte);
  void carryOut(const std::string& line);
  // The answer to one command line, without its terminator.
  bool execute(const canlink::slcan::Command& command, std::string& reply);
  void openChannel(bool listenOnly);
  void closeChannel();
  std::uint8_t statusFlags();
  void answer(const std::string& text) { out_.insert(out_.end(), text.begin(), text.end()); }

  SerialLink& link_;
  Clock clock_;
  SlcanOptions options_;

  std::string line_;
  bool overlong_ = false;
  std::vector<std::uint8_t> out_;

  std::uint32_t bitRate_ = 0;
  bool open_ = false;
  bool listenOnly_ = false;
  bool timestamps_ = false;
  std::deque<CanFrame> transmit_;
  bool inFlight_ = false;
  unsigned tec_ = 0;
  unsigned rec_ = 0;
  bool busOff_ = false;
  std::uint8_t latched_ = 0;  // flags kept until F reads them
};

}  // namespace bench

#endif  // BENCH_SLCAN_SLCAN_DEVICE_H

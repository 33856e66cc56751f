// An slcan adapter on a serial port (a device path such as /dev/ttyACM0 or
// a pseudo-terminal, or COM<n>) as a frame channel.
#ifndef CANLINK_SLCAN_CHANNEL_H
#define CANLINK_SLCAN_CHANNEL_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "frame_channel.h"
#include "serial/serial_port.h"
#include "slcan_codec.h"

namespace canlink {

struct SlcanOptions {
  unsigned bitRate = 125000;
  // The serial line to the adapter; adapters on USB ignore it.
  unsigned lineBaudRate = 115200;
  // For the adapter's CR or BEL after each command.
  std::chrono::milliseconds answerTimeout{2000};
  // A frame the adapter refuses with BEL did not go out, so it may go again.
  int sendTries = 3;
};

// The device for a port argument: "COM<n>" names the n-th COM port, anything
// else must be a device path. Throws LinkError (kPort) otherwise.
std::string SlcanDevice(const std::string& port);

class SlcanChannel : public FrameChannel {
 public:
  // Opens the port, then sends C (in case the adapter's channel was left
  // open; its answer may be either), the bit-rate command and O, checking
  // each answer. Throws LinkError, or std::invalid_argument for a bit rate
  // slcan has no command for.
  static std::unique_ptr<SlcanChannel> open(const std::string& port, const SlcanOptions& options = {});

  // Closes the adapter's channel quietly when close() has not.
  ~SlcanChannel() override;
  SlcanChannel(const SlcanChannel&) = delete;
  SlcanChannel& operator=(const SlcanChannel&) = delete;

  void send(const Frame& frame) override;
  std::optional<Frame> receive(std::chrono::milliseconds within) override;
  // slcan answers a frame once the adapter has queued it. Only an adapter
  // that hands each frame it sent back as a received line tells that it
  // left; from any other the answer is kUnknown.
  Departure awaitDeparture(std::chrono::milliseconds within) override;

  // Sends C and checks its answer; afterwards the channel carries nothing.
  void close();

  // Lines from the adapter that looked like frames but did not parse.
  std::size_t malformedLines() const { return malformed_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Answer { kOk, kBell, kNone };

  SlcanChannel(std::unique_ptr<hostserial::SerialPort> port, const SlcanOptions& options,
               std::string name);
  void setUp();
  Answer command(const std::string& text, const std::string& what);
  // A command that must be answered OK; throws LinkError otherwise.
  void require(const std::string& text, const std::string& what);
  void write(const std::string& text, const std::string& what);
  std::optional<slcan::Event> nextEvent(Clock::time_point deadline);
  void takeFrame(const slcan::Event& event);

  std::unique_ptr<hostserial::SerialPort> port_;
  SlcanOptions options_;
  std::string name_;
  slcan::Reader reader_;
  std::deque<Frame> received_;
  // Frames taken whose echo has not come back (the last few only, until
  // the adapter shows that it echoes), and whether it ever echoed one.
  std::deque<Frame> awaitingEcho_;
  bool echoes_ = false;
  std::size_t malformed_ = 0;
  bool open_ = false;
  bool keepFrames_ = false;
};

}  // namespace canlink

#endif  // CANLINK_SLCAN_CHANNEL_H

// The update exchange over CAN with the PC in the relay adapter's place:
// the same frames, the same wait for each acknowledgement and the same
// reading of its reason code, and no answer taken twice.
//
//   select(id, data)      one extended frame, nothing awaited (targetpick's job)
//   ping()                UPDATE_MSG_PING, acknowledged
//   download(addr, size)  UPDATE_MSG_DOWNLOAD, both values least significant byte first
//   sendData(bytes)       UPDATE_MSG_SEND_DATA frames of 8 bytes (the last may be
//                         shorter), each acknowledged before the next goes out
//   reset()               UPDATE_MSG_RESET, nothing awaited from the node; the
//                         channel tells whether it saw the frame leave
//   probe()               UPDATE_MSG_PING, every answer within the time-out counted
//
// Every acknowledgement frame belongs to exactly one frame sent. One that
// arrives while none is awaited is the late answer to a frame that timed
// out just before, if there is one; otherwise the node answered some frame
// twice (the bus delivered it twice, or a second node answers), and the step
// fails rather than let that answer stand for a later frame. Before the
// reset the session waits one acknowledgement time-out for such an extra
// answer to the last data frame.
#ifndef CANLINK_UPDATE_SESSION_H
#define CANLINK_UPDATE_SESSION_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_channel.h"
#include "link_error.h"

namespace canlink {

struct UpdateTimeouts {
  // The relay adapter polls 1000000 times for an acknowledgement, 50 ms at
  // 80 MHz; here it counts from when the adapter has taken the frame.
  std::chrono::milliseconds acknowledgement{50};
};

// Image bytes acknowledged so far, of the size the download announced.
using ProgressCallback = std::function<void(std::size_t acknowledged, std::size_t total)>;

// What byte 0 (and byte 1) of a refusing acknowledgement means, in words.
std::string ReasonText(std::uint8_t reason, std::optional<std::uint8_t> detail);

class UpdateSession {
 public:
  explicit UpdateSession(FrameChannel& channel, UpdateTimeouts timeouts = {});

  void onProgress(ProgressCallback progress) { progress_ = std::move(progress); }

  // Throws std::invalid_argument for more than 8 bytes or an identifier
  // wider than 29 bits.
  void select(std::uint32_t id, const std::vector<std::uint8_t>& data);

  // Each throws LinkError naming the step when it does not succeed.
  void ping();
  // A ping where silence is an answer too: false when no node acknowledged
  // it in time (waiting for a boot loader to come up), LinkError otherwise.
  bool tryPing();
  // A ping that waits the whole acknowledgement time-out and counts the
  // answers: 0 when no updater listens, 2 or more when several do. A
  // refusing answer counts too: an updater sent it.
  std::size_t probe();
  void download(std::uint32_t address, std::uint32_t size);
  void sendData(const std::uint8_t* bytes, std::size_t count);
  void sendData(const std::vector<std::uint8_t>& bytes) { sendData(bytes.data(), bytes.size()); }
  // Waits up to one acknowledgement time-out for the reset frame to leave:
  // kLeft, or kUnknown from a channel that cannot tell; LinkError when it
  // is known not to have left.
  Departure reset();

  // ping, download of the whole image at `address`, its data, reset.
  void update(const std::vector<std::uint8_t>& image, std::uint32_t address);

 private:
  bool pingStep(bool silenceFails);
  void collectStrays(std::chrono::milliseconds within, const std::string& before);
  // The next frame before `deadline`, or none; a failing channel names `step`.
  std::optional<Frame> receiveBefore(std::chrono::steady_clock::time_point deadline,
                                     const std::string& step);
  void acknowledged(const std::string& step);
  void sendFrame(const Frame& frame, const std::string& step);
  // False on silence when `silenceFails` is false; throws otherwise.
  bool awaitAcknowledgement(const std::string& step, const std::string& silence,
                            const std::string& refusal, bool silenceFails = true);

  FrameChannel& channel_;
  UpdateTimeouts timeouts_;
  ProgressCallback progress_;
  // The last step the node answered; empty before the first. From then on
  // an acknowledgement nobody waits for is one too many.
  std::string answered_;
  // Frames that went out (or may have) and whose answer never came. Such a
  // late answer arrives with the next frame's, so it may pass for that
  // answer and let the real one look extra; it is forgiven until the step
  // after the next acknowledged one, and no longer.
  std::size_t owedFresh_ = 0;  // no step acknowledged since
  std::size_t owedOnce_ = 0;   // one step acknowledged since
  std::optional<std::uint32_t> announced_;  // the size of the accepted download
  std::size_t acknowledgedBytes_ = 0;
  std::size_t dataFrames_ = 0;
};

}  // namespace canlink

#endif  // CANLINK_UPDATE_SESSION_H

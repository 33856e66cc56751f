// The far end of a serial line for the tool: a pseudo-terminal whose slave
// side the tool opens as its port, while the test plays the adapter on the
// master side.
#ifndef TESTS_TARGETPICK_PTY_PEER_H
#define TESTS_TARGETPICK_PTY_PEER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "raw_pty.h"

namespace targetpick_test {

class PtyPeer {
 public:
  struct Traffic {
    std::vector<std::uint8_t> bytes;                           // everything the tool wrote
    std::optional<test_support::Clock::time_point> firstByte;  // when its first byte came
  };

  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // The device the tool opens.
  const std::string& device() const { return pty_.device(); }

  // A byte that waits in the port's input before the tool starts.
  void preload(std::uint8_t byte);

  // Takes a lock on the device the way a program holding the port does.
  void lockLikeAnotherProgram();

  // Starts listening; `delay` after the tool's first byte the peer sends
  // `answer` (a USB serial converter holds bytes back for its latency timer).
  void start(std::optional<std::uint8_t> answer,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // After the tool has ended: collects what it wrote, once the line is quiet.
  Traffic finish();

 private:
  void listen(std::optional<std::uint8_t> answer, std::chrono::milliseconds delay);

  test_support::RawPty pty_;
  int lockFd_ = -1;
  std::thread listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  Traffic traffic_;
};

}  // namespace targetpick_test

#endif  // TESTS_TARGETPICK_PTY_PEER_H

// The peer's side of the line sits here; RawPty opens the terminal.
#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>


namespace targetpick_test {

using test_support::Clock;

namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// How long the line must stay quiet after the tool ended before the peer
// takes everything as said. Bytes already written reach the master within
// microseconds; this only absorbs scheduling delays.
constexpr int kQuietMillis = 300;

}  // namespace

PtyPeer::PtyPeer() = default;

PtyPeer::~PtyPeer() {
  stopping_ = true;
  if (listener_.joinable()) listener_.join();
  if (lockFd_ >= 0) ::close(lockFd_);
}

void PtyPeer::preload(std::uint8_t byte) { pty_.preload({byte}); }

void PtyPeer::lockLikeAnotherProgram() {
  lockFd_ = ::open(pty_.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) Fail("flock pty");
}

void PtyPeer::start(std::optional<std::uint8_t> answer, std::chrono::milliseconds delay) {
  listener_ = std::thread([this, answer, delay] { listen(answer, delay); });
}

PtyPeer::Traffic PtyPeer::finish() {
  stopping_ = true;
  if (listener_.joinable()) listener_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return traffic_;
}

void PtyPeer::listen(std::optional<std::uint8_t> answer, std::chrono::milliseconds delay) {
  bool answered = false;
  std::optional<Clock::time_point> answerAt;
  std::optional<Clock::time_point> quietSince;
  for (;;) {
    if (answer && !answered && answerAt && Clock::now() >= *answerAt) {
      answered = ::write(pty_.master(), &*answer, 1) == 1;
    }
    pollfd entry{pty_.master(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, answerAt && !answered ? 1 : 5);
    if (ready > 0 && (entry.revents & POLLIN) != 0) {
      std::uint8_t chunk[256];
      const ssize_t got = ::read(pty_.master(), chunk, sizeof chunk);
      if (got > 0) {
        const Clock::time_point arrived = Clock::now();
        if (!answerAt) answerAt = arrived + delay;
        // Answer first: the tool waits only so long.
        if (answer && !answered && arrived >= *answerAt) {
          answered = ::write(pty_.master(), &*answer, 1) == 1;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!traffic_.firstByte) traffic_.firstByte = arrived;
        traffic_.bytes.insert(traffic_.bytes.end(), chunk, chunk + got);
        quietSince.reset();
        continue;
      }
    }
    if (!stopping_) continue;
    if (!quietSince) quietSince = Clock::now();
    if (Clock::now() - *quietSince >= std::chrono::milliseconds(kQuietMillis)) return;
  }
}

}  // namespace targetpick_test

/*
 * Gives the bench a raw pseudo-terminal behind a symbolic link, and monotonic time to pace it.
 * Output passes through pending_: write() appends and calls flush(), which hands over what the
 * master takes now and keeps the rest for a later call.
 */
#include "host_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

// lock_ is built first, so PathInUse is thrown before the other bench's link is touched.
PtyPort::PtyPort(const std::string& linkPath) : lock_(linkPath), link_(linkPath) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("grantpt/unlockpt");
  const char* name = ::ptsname(master_);
  if (name == nullptr) fail("ptsname");
  slave_ = name;
  slaveHold_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
  if (slaveHold_ < 0) fail("open " + slave_);
  termios tio{};
  ::tcgetattr(slaveHold_, &tio);
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  ::tcsetattr(slaveHold_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::unlink(link_.c_str());
  if (::symlink(slave_.c_str(), link_.c_str()) != 0) fail("symlink " + link_);
}

// Members are destroyed after this body, so the link is removed while lock_ still holds the path.
PtyPort::~PtyPort() {
  ::unlink(link_.c_str());
  if (slaveHold_ >= 0) ::close(slaveHold_);
  if (master_ >= 0) ::close(master_);
}

std::vector<std::uint8_t> PtyPort::readAvailable() {
  std::vector<std::uint8_t> out;
  std::uint8_t buf[512];
  for (;;) {
    const ssize_t r = ::read(master_, buf, sizeof buf);
    if (r > 0) {
      out.insert(out.end(), buf, buf + r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;  // EAGAIN: nothing more now; EIO: no tool has the slave open
  }
  return out;
}

void PtyPort::write(const std::vector<std::uint8_t>& bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  flush();
}

void PtyPort::flush() {
  while (!pending_.empty()) {
    const ssize_t w = ::write(master_, pending_.data(), pending_.size());
    if (w > 0) {
      // A short write keeps the order: with 10 bytes queued and 4 taken, the other 6 are tried
      // next.
      pending_.erase(pending_.begin(), pending_.begin() + w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    break;
  }
}

std::int64_t wallNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntilWallNanos(std::int64_t when) {
  timespec ts{};
  // 2'500'000'000 splits into 2 s and 500'000'000 ns.
  ts.tv_sec = when / 1'000'000'000;
  ts.tv_nsec = when % 1'000'000'000;
  // The deadline is absolute, so a restart after a signal does not lengthen the sleep.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace bench

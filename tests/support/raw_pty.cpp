/*
 * Opens both ends of a pseudo-terminal and makes the line raw before a tool can use it. Both ends
 * stay open until destruction.
 */
#include "raw_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace test_support {

RawPty::RawPty() {
  // errno is saved first because close may change it. The destructor does not run when the
  // constructor throws, so the ends opened so far are closed here.
  const auto fail = [this](const char* what) {
    const int error = errno;
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    throw std::system_error(error, std::generic_category(), what);
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  // The slave can be opened only after these two calls have succeeded.
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
  device_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("open pty slave");
  termios line{};
  if (::tcgetattr(slave_, &line) != 0) fail("tcgetattr");
  ::cfmakeraw(&line);
  if (::tcsetattr(slave_, TCSANOW, &line) != 0) fail("tcsetattr");
}

RawPty::~RawPty() {
  ::close(slave_);
  ::close(master_);
}

void RawPty::preload(const std::vector<std::uint8_t>& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::system_error(errno, std::generic_category(), "write to pty master");
  }
  // The terminal layer moves them to the slave's input asynchronously.
  pollfd entry{slave_, POLLIN, 0};
  // poll only looks, so the bytes stay queued for the tool. It gives up after ten seconds.
  if (::poll(&entry, 1, 10000) != 1) {
    throw std::system_error(errno, std::generic_category(),
                            "preloaded bytes never reached the port");
  }
}

}  // namespace test_support

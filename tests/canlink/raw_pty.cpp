/*
 * Opens a pseudo-terminal pair, puts the slave into raw mode and hands both descriptors and the
 * device path to the caller; a call that fails closes whatever was open and throws.
 */
#include "raw_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace canlink_test {

RawPty OpenRawPty() {
  RawPty pty;
  const auto fail = [&pty](const char* what) {
    // Saved first, because the close calls below may overwrite errno.
    const int error = errno;
    if (pty.slave >= 0) ::close(pty.slave);
    if (pty.master >= 0) ::close(pty.master);
    throw std::system_error(error, std::generic_category(), what);
  };
  pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) fail("posix_openpt");
  // The slave cannot be opened before it is unlocked.
  if (::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) fail("unlockpt");
  char name[128];
  if (::ptsname_r(pty.master, name, sizeof name) != 0) fail("ptsname_r");
  pty.device = name;
  pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave < 0) fail("open pty slave");
  termios line{};
  if (::tcgetattr(pty.slave, &line) != 0) fail("tcgetattr");
  ::cfmakeraw(&line);
  if (::tcsetattr(pty.slave, TCSANOW, &line) != 0) fail("tcsetattr");
  return pty;
}

}  // namespace canlink_test

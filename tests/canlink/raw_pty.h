// A pseudo-terminal for a fake peer of a tool under test: the tool opens
// `device`, the fake reads and writes `master`.
#ifndef TESTS_CANLINK_RAW_PTY_H
#define TESTS_CANLINK_RAW_PTY_H

#include <string>

namespace canlink_test {

struct RawPty {
  int master = -1;
  // Held open, and raw from the start: a fresh terminal echoes and
  // translates bytes, which would send what arrives before the tool sets
  // the line up straight back to the peer.
  int slave = -1;
  std::string device;
};

// Throws std::system_error naming the call that failed; nothing stays open
// then. The caller closes both descriptors.
RawPty OpenRawPty();

}  // namespace canlink_test

#endif  // TESTS_CANLINK_RAW_PTY_H

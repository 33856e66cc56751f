// A pseudo-terminal for a fake peer of a tool under test: the tool opens
// device(), the fake reads and writes master().
#ifndef TESTS_SUPPORT_RAW_PTY_H
#define TESTS_SUPPORT_RAW_PTY_H

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class RawPty {
 public:
  // Throws std::system_error naming the call that failed.
  RawPty();
  ~RawPty();
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  int master() const { return master_; }
  // Held open, and raw from the start: a fresh terminal echoes and
  // translates bytes, which would send what arrives before the tool sets
  // the line up straight back to the peer. Held, the line also stays up
  // between the tool's opens.
  int slave() const { return slave_; }
  const std::string& device() const { return device_; }

  // Writes bytes as the peer and waits until they are in the port's input,
  // so that the tool's purge is what removes them.
  void preload(const std::vector<std::uint8_t>& bytes);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_RAW_PTY_H

// What the bench programs ask of the host operating system: pseudo-terminals
// for the PC tools and the wall clock they are paced to.
#ifndef BENCH_HOSTIO_HOST_IO_H
#define BENCH_HOSTIO_HOST_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "path_lock.h"

namespace bench {

// The master side of a pseudo-terminal whose slave is reachable through a
// symbolic link, raw, non-blocking. The slave is held open so that tools
// may open and close it freely. The link path is claimed with a PathLock:
// a link another running bench owns is refused, one left behind is replaced.
class PtyPort {
 public:
  // Throws PathInUse when another running bench owns linkPath.
  explicit PtyPort(const std::string& linkPath);
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  const std::string& slavePath() const { return slave_; }
  // What the tool on the slave side wrote since the last call.
  std::vector<std::uint8_t> readAvailable();
  // Queues bytes for the tool; what the pty cannot take now waits.
  void write(const std::vector<std::uint8_t>& bytes);
  void flush();
  // Bytes queued that the pty has not taken yet.
  std::size_t backlog() const { return pending_.size(); }

 private:
  PathLock lock_;  // first in, last out: the link is ours while it lives
  int master_ = -1;
  int slaveHold_ = -1;
  std::string slave_;
  std::string link_;
  std::vector<std::uint8_t> pending_;
};

// Monotonic wall-clock nanoseconds, and a sleep until such a time.
std::int64_t wallNanos();
void sleepUntilWallNanos(std::int64_t when);

}  // namespace bench

#endif  // BENCH_HOSTIO_HOST_IO_H

// A claim on a path that one running bench holds at a time: an advisory lock
// on PATH.lock beside it, which the system drops when the holder ends, even
// by a crash, so a path left behind by a killed bench is free again.
#ifndef BENCH_HOSTIO_PATH_LOCK_H
#define BENCH_HOSTIO_PATH_LOCK_H

#include <stdexcept>
#include <string>

namespace bench {

// Another running process holds the path.
class PathInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PathLock {
 public:
  // Throws PathInUse naming the path (and the holder's process, when known),
  // or std::runtime_error when the lock file cannot be made.
  explicit PathLock(const std::string& path);
  // Removes the lock file, then lets go.
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::string lockPath_;
  int fd_ = -1;
};

}  // namespace bench

#endif  // BENCH_HOSTIO_PATH_LOCK_H

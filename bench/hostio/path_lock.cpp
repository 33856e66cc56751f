#include "path_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace bench {

namespace {

std::string holderOf(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "";
  std::size_t end = 0;
  while (end < static_cast<std::size_t>(n) && text[end] >= '0' && text[end] <= '9') ++end;
  return end == 0 ? "" : std::string(text, end);
}

}  // namespace

PathLock::PathLock(const std::string& path) : lockPath_(path + ".lock") {
  for (;;) {
    // Not through a symbolic link: the lock file is truncated once held.
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + lockPath_ + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const std::string holder = error == EWOULDBLOCK ? holderOf(fd) : "";
      ::close(fd);
      if (error != EWOULDBLOCK) throw std::runtime_error("cannot lock " + lockPath_ + ": " + std::strerror(error));
      throw PathInUse(path + " belongs to another running bench" +
                      (holder.empty() ? std::string() : " (process " + holder + ")") +
                      "; stop it or choose another path");
    }
    // The holder before us may have removed the file after we opened it: a
    // lock on a file no longer at the path guards nothing, so start again.
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(lockPath_.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      fd_ = fd;
      break;
    }
    ::close(fd);
  }
  // The number only goes into another bench's message: a failed write
  // costs nothing else.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) == 0) {
    const ssize_t written = ::pwrite(fd_, pid.data(), pid.size(), 0);
    static_cast<void>(written);
  }
}

PathLock::~PathLock() {
  ::unlink(lockPath_.c_str());
  ::close(fd_);
}

}  // namespace bench

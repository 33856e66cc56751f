/*
 * Wraps the POSIX calls behind the rig's processes, turning most failures into exceptions that
 * carry the errno text. Messages cross a socket pair as a four-byte length and then the body.
 * ChildProcess hands one end to the program it starts and keeps the other, whose closing tells the
 * child to stop. PtyPort never blocks on its terminal: it reads what is there and queues what
 * cannot be written yet.
 */
#include "host_io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of a SIGPIPE that would end the process.
void writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("rig channel write");
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// A stream keeps no message bounds: a 4-byte header may arrive as 1 byte and then 3. End of file
// throws even halfway through a message.
void readAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r == 0) throw std::runtime_error("rig channel closed by its peer");
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("rig channel read");
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

}  // namespace

MessageChannel::~MessageChannel() {
  if (fd_ >= 0) ::close(fd_);
}

void MessageChannel::send(const std::vector<std::uint8_t>& message) {
  std::uint8_t header[4];
  const auto n = static_cast<std::uint32_t>(message.size());
  // Least significant byte first: a length of 300 (0x12C) goes out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(n >> (8 * i));
  writeAll(fd_, header, 4);
  writeAll(fd_, message.data(), message.size());
}

std::vector<std::uint8_t> MessageChannel::receive() {
  std::uint8_t header[4];
  readAll(fd_, header, 4);
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(header[i]) << (8 * i);
  // Checked before allocating, since a garbled header could ask for almost 4 GiB; exactly 64 MiB
  // still passes.
  if (n > (64u << 20)) throw std::runtime_error("rig channel message too large");
  std::vector<std::uint8_t> message(n);
  readAll(fd_, message.data(), n);
  return message;
}

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args) {
  int fds[2];
  // Close-on-exec keeps the parent's end out of the child, which would otherwise hold its own peer
  // open and never see end of file.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair");
  const int childFd = ::fcntl(fds[1], F_DUPFD, 3);  // without close-on-exec
  ::close(fds[1]);
  args.push_back("--control-fd");
  args.push_back(std::to_string(childFd));
  // Holds pointers into the strings of args, so it is built after the last push_back, which could
  // move them.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit then skips the exit handlers and stream buffers copied
    // from the parent.
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::close(childFd);
  // The parent's copy of the child's end is closed by now, so the child's death shows up as end of
  // file in receive().
  channel_ = std::make_unique<MessageChannel>(fds[0]);
}

ChildProcess::~ChildProcess() {
  channel_.reset();  // the child sees end of file and stops
  if (pid_ > 0) {
    // 200 polls 10 ms apart give the child about 2 s to leave by itself before it is killed and
    // reaped.
    for (int i = 0; i < 200; ++i) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int ChildProcess::wait() {
  // Must precede the wait: a child blocked on its next message would otherwise never end.
  channel_.reset();
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) fail("waitpid");
  // Tells the destructor that the child is reaped; the system may give its number to another
  // process.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal 9 yields 137.
  return 128 + WTERMSIG(status);
}

PtyPort::PtyPort(const std::string& linkPath) : lock_(linkPath), link_(linkPath) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("grantpt/unlockpt");
  const char* name = ::ptsname(master_);
  if (name == nullptr) fail("ptsname");
  slave_ = name;
  // The terminal settings are made through this descriptor; raw mode stops echo and newline
  // translation from altering binary traffic.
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
  // symlink refuses an existing path, hence the unlink before it; lock_ was taken first, so that
  // removes only a leftover.
  if (::symlink(slave_.c_str(), link_.c_str()) != 0) fail("symlink " + link_);
}

// The link goes while lock_ is still held, as members are destroyed after this body; later, it
// could be another bench's.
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
  // New bytes join behind the backlog, which keeps the order.
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  flush();
}

void PtyPort::flush() {
  while (!pending_.empty()) {
    const ssize_t w = ::write(master_, pending_.data(), pending_.size());
    if (w > 0) {
      // After a write of 4 out of 10 bytes, 6 remain for the next round.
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
  ts.tv_sec = when / 1'000'000'000;
  ts.tv_nsec = when % 1'000'000'000;
  // The deadline is absolute, so a sleep interrupted by a signal resumes with the same value and
  // adds no drift; a past time returns at once.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace bench

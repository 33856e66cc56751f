// Every call the rig makes into the host operating system: framed messages
// on a socket, child processes, pseudo-terminals and the wall clock.
#ifndef BENCH_RIG_HOST_IO_H
#define BENCH_RIG_HOST_IO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "path_lock.h"

namespace bench {

// A stream socket carrying length-prefixed messages. Owns the descriptor.
class MessageChannel {
 public:
  explicit MessageChannel(int fd) : fd_(fd) {}
  ~MessageChannel();
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // Throw std::runtime_error when the peer is gone or the stream breaks.
  void send(const std::vector<std::uint8_t>& message);
  std::vector<std::uint8_t> receive();

 private:
  int fd_;
};

// A child process started with one end of a socket pair passed as
// "--control-fd N"; the other end is the returned channel.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, std::vector<std::string> args);
  ~ChildProcess();  // ends the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  MessageChannel& channel() { return *channel_; }
  // Waits for the child; its exit status, or 128 + signal.
  int wait();

 private:
  int pid_ = -1;
  std::unique_ptr<MessageChannel> channel_;
};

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

#endif  // BENCH_RIG_HOST_IO_H

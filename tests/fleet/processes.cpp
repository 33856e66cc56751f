/*
 * Starts child programs with their output sent to a file, and polls for their end so that each
 * wait has a limit. Background and runTool share spawn() and reap(). A child can be reaped only
 * once, so Background keeps the status and sets ended_ as soon as one of its waits has collected
 * it; later calls answer from there. Text is searched by reading the whole log again on each poll.
 */
#include "processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fleettest {

namespace {

// The argument array is built before the fork: in a process with several threads the child may
// only make async-signal-safe calls until exec. execv does not search PATH, so argv[0] must be a
// path. A failed exec shows up as exit code 127.
int spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits up to `limit` for the child; its status decoded, or -1.
int reap(int pid, std::chrono::milliseconds limit, int* raw) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const int r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      *raw = status;
      // Death by a signal maps above 128, SIGKILL (9) to 137 for example, so a result of -1 can
      // only mean time-out.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char tmpl[] = "/tmp/fleet-test.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  const std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) {
    // Left behind in /tmp; nothing else to do.
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Background::Background(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
  pid_ = spawn(argv, log);
}

Background::~Background() {
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (reap(pid_, std::chrono::seconds(5), &status_) < 0) {
      ::kill(pid_, SIGKILL);
      reap(pid_, std::chrono::seconds(5), &status_);
    }
  }
}

std::size_t Background::countOf(const std::string& text) const {
  const std::string all = readFile(log_);
  std::size_t n = 0;
  // Goes on behind each match, so overlapping matches count once: "aa" occurs twice in "aaaa".
  // `text` must not be empty, or the search would not advance.
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

bool Background::waitForCount(const std::string& text, std::size_t count, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (countOf(text) >= count) return true;
    if (ended_) return false;
    int status = 0;
    // This reaps the child, so the status has to be kept for wait() and stop().
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
      // Counts again, because the program may have written the text between the last look and its
      // exit.
      return countOf(text) >= count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int Background::wait(std::chrono::seconds limit) {
  if (!ended_) {
    const int code = reap(pid_, limit, &status_);
    // ended_ stays false after a time-out, so the caller can wait again.
    if (code < 0) return -1;
    ended_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

int Background::stop(std::chrono::seconds limit) {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (!ended_) ::kill(pid_, SIGTERM);
  return wait(limit);
}

Finished runTool(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  char tmpl[] = "/tmp/fleet-tool.XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  const int pid = spawn(argv, tmpl);
  int raw = 0;
  // `code` keeps its -1 through the kill below, which is how the caller recognises a time-out.
  int code = reap(pid, limit, &raw);
  if (code < 0) {
    ::kill(pid, SIGKILL);
    reap(pid, std::chrono::seconds(5), &raw);
  }
  Finished f{code, readFile(tmpl)};
  ::unlink(tmpl);
  return f;
}

}  // namespace fleettest

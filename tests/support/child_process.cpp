// Every process call of the tests sits here.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

[[noreturn]] void Fail(const std::string& what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

// An unnamed file for a child's output: unlike a pipe, it needs no reader
// that waits for every process holding it (Wine's server keeps them).
class CaptureFile {
 public:
  CaptureFile() {
    char name[] = "/tmp/canup-test-XXXXXX";
    // Close-on-exec keeps the file out of other children; the dup2 in Spawn clears that flag on
    // the copies the child does get. The name is removed at once, and the data lives on until the
    // last descriptor closes.
    fd_ = ::mkostemp(name, O_CLOEXEC);
    if (fd_ < 0) Fail("mkostemp");
    ::unlink(name);
  }
  ~CaptureFile() { ::close(fd_); }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int fd() const { return fd_; }

  // Reads with pread at its own offset, because the child's descriptors share this file's
  // position: a seek here would move the place where a process still running writes next.
  std::string contents() const {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, chunk, sizeof chunk, at);
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
    return text;
  }

 private:
  int fd_ = -1;
};

// The pointers reach into the strings themselves, so the vector passed in must outlive their use
// and stay unchanged. The closing null is the end mark that the spawn call needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged(extra);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string current(*entry);
    // The name keeps its '=', so that an extra "PATH=x" replaces "PATH=/bin" but leaves
    // "PATHEXT=y" alone.
    const std::string name = current.substr(0, current.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.compare(0, name.size(), name) == 0;
    if (!replaced) merged.push_back(current);
  }
  return merged;
}

// Starts the child with its three standard streams redirected, and returns without waiting for it.
// The caller must reap the returned pid. The argument and environment copies need to last only
// until posix_spawnp returns.
pid_t Spawn(const std::vector<std::string>& argv, int outFd, int errFd, bool ownGroup,
            const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group whose id is the child's own pid, which is what lets BackgroundChild
  // signal the whole group through -pid_.
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<std::string> args(argv);
  std::vector<char*> pointers = Pointers(args);
  std::vector<std::string> env = MergedEnvironment(environment);
  std::vector<char*> envPointers = Pointers(env);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error number instead of setting errno, so it is passed on explicitly.
  if (spawned != 0) Fail("spawn " + argv[0], spawned);
  return pid;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, std::chrono::milliseconds limit,
                     Streams streams) {
  CaptureFile out;
  CaptureFile err;
  // With kTogether both streams are copies of one descriptor and share one file position, so each
  // write lands after the last instead of over it. err then stays empty.
  const pid_t pid = Spawn(argv, out.fd(), streams == Streams::kTogether ? out.fd() : err.fd(),
                          false, environment);

  ChildResult result;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    // The child is checked before the clock, so one that has already ended counts as finished even
    // when the limit has just passed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.finished = true;
      break;
    }
    if (done < 0 && errno != EINTR) Fail("waitpid");
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  result.ended = Clock::now();
  // Status is decoded only for a child that ended by itself. One killed at the limit keeps
  // exitCode -1 and signal 0, so the SIGKILL sent above is not reported as its own end.
  if (result.finished && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (result.finished && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = out.contents();
  result.err = err.contents();
  return result;
}

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv,
                                 const std::string& outputPath) {
  const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open " + outputPath);
  // A constructor that throws gets no destructor call, so the descriptor is closed on both ways
  // out. The child writes through its own copies and does not need this one.
  try {
    pid_ = Spawn(argv, fd, fd, true, {});
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

BackgroundChild::~BackgroundChild() {
  // The leader stays a zombie until reaped at the end, so its process group
  // id names this group alone throughout.
  if (!waitFor(std::chrono::milliseconds(0))) {
    ::kill(-pid_, SIGTERM);
    // The group gets ten seconds to act on SIGTERM; the wait ends as soon as the leader has ended.
    if (!waitFor(std::chrono::seconds(10))) ::kill(-pid_, SIGKILL);
  }
  // Whatever the program left behind in its group goes too.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // This is the only place the leader is reaped. An interrupted wait is repeated, so that no
  // zombie remains.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Polls every 10 ms and remembers the result in exitCode_, so later calls return it at once. A
// limit of zero makes a single check. Because the leader is only looked at, not reaped, its pid
// stays valid for the signals that terminate and the destructor send.
std::optional<int> BackgroundChild::waitFor(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (!exitCode_) {
      // WNOWAIT: seen, not reaped.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        // While the child runs, waitid also returns 0 but leaves si_pid at zero, hence the pid
        // test above. si_status holds the exit code after a normal exit and the signal number
        // otherwise.
        exitCode_ = info.si_code == CLD_EXITED ? info.si_status : -1;
        if (info.si_code != CLD_EXITED) signal_ = info.si_status;
      }
    }
    if (exitCode_ || Clock::now() >= deadline) return exitCode_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Signals only while the leader still runs, and returns without waiting.
void BackgroundChild::terminate() {
  if (!waitFor(std::chrono::milliseconds(0))) ::kill(-pid_, SIGTERM);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WaitForLineIn(const std::string& path, const std::string& text,
                   std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The whole file is read afresh each round, and before the clock is checked, so even a limit
    // of zero looks once.
    if (ReadFile(path).find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // Walks the colon-separated entries: for "/usr/bin:/bin" the first spans 0 to 8, the next starts
  // at 9 and ends at 13, and start 14 ends the loop.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    struct stat info {};
    // Directories can carry execute permission too, so the candidate must also be a regular file.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace test_support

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
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace targetpick_test {
namespace {

// An unnamed file for a child's output: unlike a pipe, it needs no reader
// that waits for every process holding it (Wine's server keeps them).
class CaptureFile {
 public:
  CaptureFile() {
    // A writable array, because mkostemp fills in the X characters in place. The name is removed
    // right after opening, so the file lives only as long as a descriptor to it and nothing stays
    // behind in /tmp.
    char name[] = "/tmp/targetpick-test-XXXXXX";
    fd_ = ::mkostemp(name, O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "mkostemp");
    ::unlink(name);
  }
  ~CaptureFile() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int fd() const { return fd_; }

  // Reads by explicit position, because the child's output descriptors are duplicates that share
  // this one's file offset, which its writes have moved forward.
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

// The extra entries come first, followed by each inherited one whose name they do not set. The
// compared name includes the equals sign, so an extra "PATH=/x" replaces PATH but not PATHEXT.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged(extra);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string current(*entry);
    const std::string name = current.substr(0, current.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.compare(0, name.size(), name) == 0;
    if (!replaced) merged.push_back(current);
  }
  return merged;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// while they are in use. The closing null marks the end of the list for the spawn call.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment,
                     std::chrono::milliseconds limit) {
  CaptureFile out;
  CaptureFile err;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd(), 2);

  std::vector<std::string> args(argv);
  std::vector<std::string> env = MergedEnvironment(environment);
  std::vector<char*> argPointers = Pointers(args);
  std::vector<char*> envPointers = Pointers(env);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argPointers[0], &actions, nullptr, argPointers.data(),
                                     envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly, so that value is reported and not errno.
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "spawn " + argv[0]);

  ChildResult result;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    // Asks without blocking, so the loop can also watch the deadline. The child is checked before
    // the clock, so one that has already ended counts as finished even when the limit has just
    // passed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.finished = true;
      break;
    }
    if (done < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    // The blocking wait after the kill reaps the child. finished stays false, so exitCode keeps
    // its -1.
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Taken before the output is read, so that reading does not add to the measured time.
  result.ended = Clock::now();
  if (result.finished && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = out.contents();
  result.err = err.contents();
  return result;
}

bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // The last directory has no colon after it, so its end is set to the string's length and the
  // next start lies past it, which ends the loop. For "/usr/bin:/bin", of length 13, start goes 0,
  // 9, 14.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    struct stat info {};
    // The file type is checked as well, since a directory can also pass the X_OK test.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace targetpick_test

/*
 * Starts a child process and gathers its output through a single pipe, whose end of file also
 * tells that the child is done. If the deadline comes first, the child is killed, and in both
 * cases it is reaped before the result is returned. The search for a usable Python runs through
 * the same function and judges each candidate by the exit code of an import.
 */
#include "tool_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace slcan_test {

ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the dup2 copies on 1 and 2
  // survive. With the parent's write end closed too, end of file arrives once the last copy is
  // gone.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ToolResult result;
  if (spawned != 0) {
    ::close(fds[0]);
    // A failed start counts as finished but leaves exitCode at -1, so PythonWithCan moves on to
    // its next candidate.
    result.finished = true;
    result.out = "cannot start " + argv[0];
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool open = true;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;
    } else {
      result.out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fds[0]);
  int status = 0;
  // Still open means that the deadline passed or poll failed.
  if (open) {
    ::kill(pid, SIGKILL);
  } else {
    result.finished = true;
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (result.finished) result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<std::string> PythonWithCan() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const ToolResult r = RunTool({candidate, "-c", "import can, serial"}, std::chrono::seconds(60));
    if (r.finished && r.exitCode == 0) return std::string(candidate);
  }
  return std::nullopt;
}

}  // namespace slcan_test

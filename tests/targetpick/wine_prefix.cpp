// Every file-system and Wine call of the Wine tests sits here.
#include "wine_prefix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "child_process.h"

namespace targetpick_test {

using test_support::ChildResult;
using test_support::Clock;
using test_support::RunChild;

namespace {

// A first boot of a prefix takes seconds, on a loaded machine minutes.
constexpr std::chrono::minutes kBootLimit{10};
constexpr std::chrono::minutes kServerLimit{1};
// How long the server outlives the last program: longer than the gap
// between two runs, short enough that the test does not wait long at the end.
constexpr std::chrono::seconds kServerLinger{5};

}  // namespace

WinePrefix::WinePrefix(std::string path) : path_(std::move(path)) {
  // Without the first two overrides the first start offers to install
  // add-ons and can hang with no display. The menu builder, which every
  // session start runs, writes desktop entries into the user's home and on
  // a loaded machine holds the start up for minutes. Without the debugger a
  // Wine process that crashes just ends; with it, the debugger waits for a
  // crash dialog nobody sees and the whole session stops.
  environment_ = {"WINEPREFIX=" + path_,
                  "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d",
                  "WINEDEBUG=-all"};

  std::filesystem::create_directories(path_);
  const std::string lockPath = path_ + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + lockPath);
  while (::flock(lockFd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "flock " + lockPath);
    }
  }

  try {
    prepare();
  } catch (...) {
    // A test that cannot use the prefix must not hold up the others.
    ::close(lockFd_);
    throw;
  }
}

void WinePrefix::prepare() {
  const std::filesystem::path ready = std::filesystem::path(path_) / ".targetpick-ready";
  if (!std::filesystem::exists(ready)) {
    const ChildResult boot = RunChild({"wineboot", "-i"}, environment_, kBootLimit);
    if (!boot.finished || boot.exitCode != 0) {
      throw std::runtime_error("wineboot -i failed for " + path_ + ": " + boot.err);
    }
    std::filesystem::create_directories(std::filesystem::path(path_) / "dosdevices");
    if (::close(::open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) != 0) {
      throw std::system_error(errno, std::generic_category(), "create " + ready.string());
    }
  }

  // Keep one server for all runs: by default it ends about a second after
  // each program, and every run would start the prefix's services anew.
  RunChild({"wineserver", "-p" + std::to_string(kServerLinger.count())}, environment_,
           kServerLimit);

  // The first program of a session brings up the prefix's services, which
  // on a loaded machine takes far longer than any later program; do it here,
  // so a slow start is told apart from a slow run.
  const auto starting = Clock::now();
  const ChildResult session = RunChild({"wine", "cmd.exe", "/c", "exit", "0"}, environment_,
                                       kBootLimit);
  if (!session.finished || session.exitCode != 0) {
    throw std::runtime_error("no Wine session started in " + path_ + ": " + session.err);
  }
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - starting);
  if (took > std::chrono::seconds(30)) {
    std::cerr << "note: the Wine session in " << path_ << " took " << took.count()
              << " s to start\n";
  }
}

WinePrefix::~WinePrefix() {
  // Let the server end the way it normally does, shortly after the last
  // program, taking the prefix's services with it: killing it can leave
  // them behind. The next user of the prefix then starts from a quiet one.
  try {
    const ChildResult waited = RunChild({"wineserver", "-w"}, environment_, kServerLimit);
    if (!waited.finished) RunChild({"wineserver", "-k"}, environment_, kServerLimit);
  } catch (const std::exception&) {
    // Nothing more to do; the server ends by itself once idle.
  }
  ::close(lockFd_);
}

std::string WinePrefix::comLink(int port) const {
  return path_ + "/dosdevices/com" + std::to_string(port);
}

void WinePrefix::linkComPort(int port, const std::string& device) {
  unlinkComPort(port);
  std::filesystem::create_symlink(device, comLink(port));
}

void WinePrefix::unlinkComPort(int port) {
  std::error_code ignored;
  std::filesystem::remove(comLink(port), ignored);
}

}  // namespace targetpick_test

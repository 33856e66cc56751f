/*
 * Turns each access to a watched address into a callback by way of a perf breakpoint event and
 * SIGTRAP. The constructor installs the process-wide handler once, publishes itself in
 * g_pActiveWatch and opens the event. OnTrap finds the watch through that pointer and runs the
 * callback between disabling and re-enabling the event. The destructor closes the event before it
 * clears the pointer.
 */
#include "data_watch.h"

#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace twinpipe_test {

namespace {

constexpr int kTrapPerf = 6;  // si_code of a perf event's synchronous SIGTRAP

DataWatch* g_pActiveWatch = nullptr;  // the signal handler's way back

int OpenWatch(const volatile void* address, unsigned length, DataWatch::Access access) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_BREAKPOINT;
  attr.bp_type = access == DataWatch::Access::Write ? HW_BREAKPOINT_W : HW_BREAKPOINT_RW;
  attr.bp_addr = reinterpret_cast<std::uintptr_t>(address);
  attr.bp_len = length;
  // A period of one makes each access overflow the counter, and each overflow sends the signal.
  attr.sample_period = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  // The signal goes to the thread that made the access, at that access.
  attr.sigtrap = 1;
  attr.remove_on_exec = 1;
  // Pid 0 with cpu -1 follows the calling thread on any CPU, so a watch must be constructed on the
  // thread it is to observe.
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

}  // namespace

DataWatch::DataWatch(const volatile void* address, unsigned length, Access access, std::function<void()> onHit)
    : onHit_(std::move(onHit)) {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(&DataWatch::OnTrap);
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTRAP, &sa, nullptr);
  });
  if (g_pActiveWatch != nullptr) {
    throw std::logic_error("DataWatch: one watch at a time");
  }
  // Set before the event opens: attr.disabled stays 0, so the event is live at once and a hit must
  // already find its watch.
  g_pActiveWatch = this;
  fd_ = OpenWatch(address, length, access);
  if (fd_ < 0) {
    // A throwing constructor gets no destructor call, so the pointer is released here; left set,
    // it would make later watches throw.
    g_pActiveWatch = nullptr;
    throw std::runtime_error(std::string("DataWatch: perf_event_open: ") + std::strerror(errno));
  }
}

DataWatch::~DataWatch() {
  ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
  close(fd_);
  g_pActiveWatch = nullptr;
}

void DataWatch::OnTrap(int, void* info, void*) {
  const siginfo_t* si = static_cast<const siginfo_t*>(info);
  DataWatch* watch = g_pActiveWatch;
  if (si->si_code != kTrapPerf || watch == nullptr) {
    return;
  }
  // Off before anything else: a hit while SIGTRAP is blocked would end the
  // process.
  ioctl(watch->fd_, PERF_EVENT_IOC_DISABLE, 0);
  watch->hits_ = watch->hits_ + 1;
  watch->onHit_();
  ioctl(watch->fd_, PERF_EVENT_IOC_ENABLE, 0);
}

bool DataWatch::Available(std::string* why) {
  static volatile std::uint32_t probe = 0;
  const int fd = OpenWatch(&probe, 4, Access::Write);
  if (fd < 0) {
    if (why != nullptr) *why = std::string("perf_event_open: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

}  // namespace twinpipe_test

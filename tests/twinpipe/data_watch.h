// A hardware data watchpoint on one thread of this process: after every
// access of the watched bytes by that thread, the thread stops in a signal
// handler that runs a callback, between the accessing instruction and the
// next. Tests use it to act at an exact point inside firmware code that
// makes no register access there.
#ifndef TESTS_TWINPIPE_DATA_WATCH_H
#define TESTS_TWINPIPE_DATA_WATCH_H

#include <cstdint>
#include <functional>
#include <string>

namespace twinpipe_test {

class DataWatch {
 public:
  enum class Access { Write, ReadWrite };

  // Watches `length` bytes (1, 2, 4 or 8, aligned) at `address` for the
  // calling thread. The callback runs on that thread with the watch off, so
  // it may touch the watched bytes itself. One watch at a time.
  DataWatch(const volatile void* address, unsigned length, Access access, std::function<void()> onHit);
  ~DataWatch();
  DataWatch(const DataWatch&) = delete;
  DataWatch& operator=(const DataWatch&) = delete;

  // Whether this machine lets a process watch its own data (kernel support
  // for synchronous watchpoint signals, permissions); the reason if not.
  static bool Available(std::string* why);

  std::uint64_t hits() const { return hits_; }

 private:
  static void OnTrap(int, void* info, void*);

  int fd_ = -1;
  std::function<void()> onHit_;
  volatile std::uint64_t hits_ = 0;
};

}  // namespace twinpipe_test

#endif  // TESTS_TWINPIPE_DATA_WATCH_H

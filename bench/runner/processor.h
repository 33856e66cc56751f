// The processor of one board: runs the firmware on a thread of its own,
// carries out the seam's operations on the chip, delivers interrupts and
// keeps the program in step with the test that drives it.
//
// Plain-memory code costs no virtual time. A program that makes no register
// access is taken to spin (and time moves on to the next event) only when it
// is found in a loop that changes nothing, so virtual time never depends on
// the host's speed; a loop that changes its state for ever without touching
// a register (a counter in memory, say) holds its run up, as a computation.
#ifndef BENCH_RUNNER_PROCESSOR_H
#define BENCH_RUNNER_PROCESSOR_H

#include <array>
#include <atomic>
#include <signal.h>
#include <vector>
#include <condition_variable>
#include <pthread.h>
#include <setjmp.h>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "chip/tm4c123.h"

namespace bench {

class Processor {
 public:
  explicit Processor(Tm4c123& chip);
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Starts the processor at the reset vector; it runs only within runUntil.
  void powerOn();
  // Ends the program for good (nothing of it runs afterwards).
  void powerOff();

  // Runs until virtual time `when` or until `done` holds; returns whether
  // `done` held. Rethrows a ModelFault the program met.
  bool runUntil(Picos when, const std::function<bool()>& done);

  std::optional<std::string> halted() const;
  std::uint64_t seamCalls() const { return seamCalls_.load(std::memory_order_relaxed); }
  std::uint64_t interruptsTaken() const { return interruptsTaken_; }
  std::uint32_t stackPointer() const { return sp_; }
  bool interruptsMasked() const { return primask_; }

  // Called on the program's thread whenever control enters bound code by
  // reset, branch or call, with the name the code was bound under.
  void onEnter(std::function<void(const std::string&)> observer) { enterObserver_ = std::move(observer); }

  // Lets each access of a long polling loop stand for `factor` accesses (1:
  // off, the default). Virtual time of polling then runs that much faster,
  // so a loop bounded by a count of reads ends later; waits for events do not.
  void setPollAcceleration(unsigned factor) { pollFactor_ = factor; }

  // Whether a program found spinning on memory looks at it again after each
  // pause (on, the default: a test may have changed it between runs), or
  // spins on until an interrupt (for rigs that run in many short steps).
  void setRecheckSpinAfterPause(bool on) { recheckAfterPause_ = on; }

  // The processor whose program runs on the calling thread, or null.
  static Processor* current();

  // The seam's operations, on the program's thread.
  std::uint32_t read(std::uint32_t address, unsigned size);
  void write(std::uint32_t address, std::uint32_t value, unsigned size);
  void delayLoop(std::uint32_t count);
  void callAddress(std::uint32_t address);
  [[noreturn]] void branchAddress(std::uint32_t address);
  void setStackPointer(std::uint32_t value);
  std::uint32_t getStackPointer();
  std::uint32_t masterDisable();
  std::uint32_t masterEnable();
  void* functionAt(std::uint32_t address);
  std::uint32_t codeAddress(void (*handler)());
  const void* memoryAt(std::uint32_t address, std::uint32_t length);
  std::uint32_t ramVectorTable();

 private:
  enum class Action { Reset, Branch, Stop, Halt, Fault };
  enum class State { Paused, Running, Finished };
  struct Transfer {  // thrown inside the program's thread to leave its call chain
    Action action;
    std::uint32_t address;
    std::string reason;
  };
  struct StopSignal {};
  class SeamGuard;

  void threadMain();
  void perform(Action action, std::uint32_t address);
  void idle();
  void enterProgramCode(const std::function<void()>& code);

  void spend(std::uint64_t cycles);
  void spendOnAccess();
  void checkpoint();
  bool pauseHere();  // false when told to stop
  bool deliverInterrupt();
  void takeInterrupts();

  // What the program's thread holds where a signal found it: its registers,
  // a digest of its floating-point registers and one of its newest stack
  // bytes, and whether the instruction there jumps to itself.
  struct ThreadState {
    std::array<std::uint64_t, 21> words{};
    bool selfLoop = false;
    bool operator==(const ThreadState& o) const { return words == o.words; }
    bool operator!=(const ThreadState& o) const { return !(*this == o); }
  };
  static ThreadState threadState(void* context, std::uintptr_t stackTop);
  static void onSpinSignal(int, siginfo_t*, void* context);
  bool spinProven(const ThreadState& state);
  bool handleSpin(const ThreadState& state);  // true when the program's call chain must be left
  void watchdogMain();
  static void installSpinHandler();

  Tm4c123& chip_;
  std::function<void(const std::string&)> enterObserver_;

  // Processor state.
  std::uint32_t sp_ = 0;
  bool primask_ = false;
  bool inHandler_ = false;
  unsigned pollFactor_ = 1;
  bool recheckAfterPause_ = true;
  std::uint64_t pollReads_ = 0;
  std::uint64_t interruptsTaken_ = 0;

  // Hand-over between the test's thread and the program's thread.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::Finished;
  bool stopRequested_ = false;
  Picos target_ = 0;
  const std::function<bool()>* done_ = nullptr;
  bool doneHeld_ = false;
  std::optional<std::string> halted_;
  std::optional<std::string> fault_;

  // Spin detection.
  std::thread thread_;
  std::thread watchdog_;
  std::atomic<bool> watchdogRun_{false};
  std::atomic<std::uint64_t> seamCalls_{0};
  std::atomic<bool> inSeam_{true};
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> spinSample_{0};
  pthread_t threadHandle_{};
  sigjmp_buf spinExit_;
  static constexpr std::size_t kSpinSamples = 32;
  std::vector<ThreadState> samples_;  // since the last register access
  std::uint64_t samplesCalls_ = 0;
  std::uintptr_t stackTop_ = 0;  // of the program's thread

  // What the program's thread does next after leaving a call chain.
  Action nextAction_ = Action::Reset;
  std::uint32_t nextAddress_ = 0;
  std::string nextReason_;
};

}  // namespace bench

#endif  // BENCH_RUNNER_PROCESSOR_H

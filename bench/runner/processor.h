// The processor of one board: runs the host-compiled firmware on a fiber of
// its own, carries out the seam's operations on the chip, delivers
// interrupts and keeps the program in step with whoever steps it.
//
// Time comes from the code: the firmware is built with the compiler's block
// hook (bench/blocks), and every basic block costs kBlockCycles. At the
// block where the next event or the run's end falls due, the processor
// brings the chip's time there, delivers the interrupts that are pending and
// hands back to its caller when the run is over. So a spin on a flag in
// memory advances time by itself and the same program always takes the same
// virtual time, however fast or busy the host is. (A loop with no statement
// at all, `for (;;) {}`, gets no hook from the compiler and would hold the
// host thread: the firmware has none.)
#ifndef BENCH_RUNNER_PROCESSOR_H
#define BENCH_RUNNER_PROCESSOR_H

#include <setjmp.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "blocks/block_hook.h"
#include "chip/tm4c123.h"

namespace bench {

class FiberStack;

class Processor {
 public:
  // Cycles one basic block of the host-compiled firmware costs. The host
  // build is unoptimised: every inline helper and the seam's wrappers stay
  // calls with blocks of their own, so it runs several blocks where the arm
  // image runs one of four or five instructions, and the register accesses
  // that make up most of the drivers' work are charged on their own (four
  // cycles each, the load or store included). One cycle a block brings the
  // twin's time closest to the arm image's on the same scenario.
  static constexpr std::uint64_t kBlockCycles = 1;

  explicit Processor(Tm4c123& chip);
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Starts the processor at the reset vector; it runs only within runUntil.
  void powerOn();
  // Ends the program for good (nothing of it runs afterwards).
  void powerOff();

  // Runs until virtual time `when`, until `done` holds or, after yieldSoon,
  // until the end of the operation under way; returns whether `done` held.
  // Rethrows a ModelFault the program met.
  bool runUntil(Picos when, const std::function<bool()>& done);
  // From a model callback inside runUntil: end the run when the register
  // access or block under way is over.
  void yieldSoon() { yieldRequested_ = true; }

  // The board's time: the chip's, and on the program's fiber the blocks it
  // has run since its last register access.
  Picos now() const;

  std::optional<std::string> halted() const { return halted_; }
  std::uint64_t seamCalls() const { return seamCalls_; }
  std::uint64_t interruptsTaken() const { return interruptsTaken_; }
  // Basic blocks of timed code the program has run.
  std::uint64_t blocksRun() const { return blocksRun_ + sink_.blocks; }
  std::uint32_t stackPointer() const { return sp_; }
  bool interruptsMasked() const { return primask_; }

  // Called on the program's fiber whenever control enters bound code by
  // reset, branch or call, with the name the code was bound under.
  void onEnter(std::function<void(const std::string&)> observer) { enterObserver_ = std::move(observer); }

  // Lets each access of a long polling loop stand for `factor` accesses (1:
  // off, the default). Virtual time of polling then runs that much faster,
  // so a loop bounded by a count of reads ends later; waits for events do not.
  void setPollAcceleration(unsigned factor) { pollFactor_ = factor; }

  // The processor whose program runs on the calling thread, or null.
  static Processor* current();

  // The seam's operations, on the program's fiber.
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
  struct Transfer {  // thrown on the fiber to leave the program's call chain
    Action action;
    std::uint32_t address;
    std::string reason;
  };
  struct StopSignal {};
  class SeamGuard;

  // The fiber's side.
  static void fiberEntry(unsigned high, unsigned low);
  [[noreturn]] void fiberMain();
  void perform(Action action, std::uint32_t address);
  void idle();
  void enterProgramCode(const std::function<void()>& code);
  bool pauseHere();  // false when told to stop
  void switchToCaller(bool last);
  // Runs `step`; what would leave the program's call chain is noted as the
  // next action instead, and returned as true.
  template <typename Step>
  bool catchTransfer(Step step);

  // The caller's side.
  void resume();

  // Time.
  void spend(std::uint64_t cycles);
  void spendOnAccess();
  void commitBlocks();
  void armBlockBudget();
  static void blocksDue(BlockSink& sink);
  void onBlocksDue();
  void checkpoint();
  bool deliverInterrupt();
  void takeInterrupts();

  Tm4c123& chip_;
  std::function<void(const std::string&)> enterObserver_;

  // Processor state.
  std::uint32_t sp_ = 0;
  bool primask_ = false;
  bool inHandler_ = false;
  unsigned pollFactor_ = 1;
  std::uint64_t pollReads_ = 0;
  std::uint64_t interruptsTaken_ = 0;
  std::uint64_t seamCalls_ = 0;
  std::uint64_t blocksRun_ = 0;  // committed to the chip's time

  // Block counting; the budget ends at `budgetEnd_`.
  BlockSink sink_;
  Picos budgetEnd_ = 0;
  bool lookSoon_ = false;  // after a pause: end the budget at the next block

  // The run under way.
  Picos target_ = 0;
  const std::function<bool()>* done_ = nullptr;
  bool doneHeld_ = false;
  bool yieldRequested_ = false;
  std::optional<std::string> halted_;
  std::optional<std::string> fault_;

  // The fiber.
  std::unique_ptr<FiberStack> stack_;
  ucontext_t fiberContext_{};
  ucontext_t callerContext_{};
  bool fiberLive_ = false;  // started and not yet finished
  bool stopRequested_ = false;
  jmp_buf restart_{};  // where the fiber leaves a call chain from a block
  void* fiberFakeStack_ = nullptr;
  const void* callerStackBottom_ = nullptr;
  std::size_t callerStackSize_ = 0;

  // What the fiber does next after leaving a call chain.
  Action nextAction_ = Action::Reset;
  std::uint32_t nextAddress_ = 0;
  std::string nextReason_;
};

}  // namespace bench

#endif  // BENCH_RUNNER_PROCESSOR_H

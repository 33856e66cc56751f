#include "processor.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "chip/scs.h"

namespace bench {

namespace {

thread_local Processor* t_current = nullptr;

// Costs in processor cycles.
constexpr std::uint64_t kAccessCycles = 4;
constexpr std::uint64_t kExceptionEntryCycles = 12;
constexpr std::uint64_t kExceptionExitCycles = 10;
// Accesses in a row, with no interrupt or event between them, after which
// a board with poll acceleration takes them for a polling loop.
constexpr std::uint64_t kPollReads = 64;

// A program that makes no register access for this much of its own CPU time
// is sampled. The host's speed decides only when a sample is taken, never
// what follows from it: a program counts as spinning on memory (that only an
// interrupt or the test can change) only when its samples prove a loop that
// makes no progress, so it is found spinning at the same virtual time however
// slow or busy the host is, and a computation, however long, never is.
constexpr std::int64_t kSpinQuietNanos = 2'000'000;

// A standard signal, so that two sent before the first arrives (the thread
// busy in the kernel, say) come as one and are never taken for two samples
// of the same state.
int spinSignal() { return SIGUSR2; }

// The interrupted code's newest stack bytes, folded into one word: where a
// program keeps its loop state in memory (as unoptimised code does), a
// computation changes them and a spin does not. Reads the thread's own
// stack, whose padding the address sanitizer would object to.
__attribute__((no_sanitize("address"))) std::uint64_t stackDigest(std::uintptr_t sp, std::uintptr_t top) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  if (sp == 0 || top <= sp) {
    return h;
  }
  const auto* p = reinterpret_cast<const volatile std::uint64_t*>(sp & ~std::uintptr_t{7});
  const std::size_t words = std::min<std::size_t>((top - sp) / 8, 8192);  // the newest 64 KB at most
  for (std::size_t i = 0; i < words; ++i) {
    h = (h ^ p[i]) * 0x100000001B3ULL;
  }
  return h;
}

// One word for a run of bytes, as stackDigest folds them.
std::uint64_t digest(const void* bytes, std::size_t size) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    h = (h ^ p[i]) * 0x100000001B3ULL;
  }
  return h;
}

// Whether the instruction at `pc` is a branch to itself: a program there
// spins for good, though every sample finds it in the same state.
__attribute__((no_sanitize("address"))) bool jumpsToItself(std::uintptr_t pc) {
  if (pc == 0) {
    return false;
  }
#if defined(__x86_64__)
  const auto* code = reinterpret_cast<const volatile unsigned char*>(pc);
  if (code[0] == 0xEB) {
    return code[1] == 0xFE;  // jmp rel8 -2
  }
  return code[0] == 0xE9 && code[1] == 0xFB && code[2] == 0xFF && code[3] == 0xFF && code[4] == 0xFF;
#elif defined(__aarch64__)
  return *reinterpret_cast<const volatile std::uint32_t*>(pc) == 0x14000000u;  // b .
#endif
}

// The highest address of the calling thread's stack.
std::uintptr_t stackTop() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) {
    return 0;
  }
  void* base = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  return reinterpret_cast<std::uintptr_t>(base) + size;
}


std::int64_t threadCpuNanos(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) {
    return 0;
  }
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// Marks the program's thread as inside the model (the watchdog leaves it
// alone) and counts the call.
class Processor::SeamGuard {
 public:
  explicit SeamGuard(Processor& p) : p_(p), was_(p.inSeam_.load(std::memory_order_relaxed)) {
    p_.inSeam_.store(true, std::memory_order_relaxed);
    p_.seamCalls_.store(p_.seamCalls_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  ~SeamGuard() { p_.inSeam_.store(was_, std::memory_order_relaxed); }
  SeamGuard(const SeamGuard&) = delete;
  SeamGuard& operator=(const SeamGuard&) = delete;

 private:
  Processor& p_;
  bool was_;
};

Processor::Processor(Tm4c123& chip) : chip_(chip) {
  samples_.reserve(kSpinSamples);  // the signal handler must not allocate
  installSpinHandler();
  chip_.scs().onResetRequest([] { throw Transfer{Action::Reset, 0, {}}; });
}

Processor::~Processor() { powerOff(); }

Processor* Processor::current() { return t_current; }

void Processor::installSpinHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = &Processor::onSpinSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(spinSignal(), &sa, nullptr);
  });
}

void Processor::powerOn() {
  powerOff();
  {
    std::lock_guard<std::mutex> lk(mutex_);
    state_ = State::Paused;
    stopRequested_ = false;
    halted_.reset();
    fault_.reset();
  }
  thread_ = std::thread([this] { threadMain(); });
  threadHandle_ = thread_.native_handle();
  watchdogRun_ = true;
  watchdog_ = std::thread([this] { watchdogMain(); });
}

void Processor::powerOff() {
  if (!thread_.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lk(mutex_);
    stopRequested_ = true;
  }
  cv_.notify_all();
  watchdogRun_ = false;
  watchdog_.join();
  thread_.join();
  std::lock_guard<std::mutex> lk(mutex_);
  state_ = State::Finished;
  running_ = false;
  stopRequested_ = false;
}

bool Processor::runUntil(Picos when, const std::function<bool()>& done) {
  if (done && done()) {
    return true;
  }
  std::unique_lock<std::mutex> lk(mutex_);
  if (!thread_.joinable()) {
    // No processor: only the chip's events move on.
    lk.unlock();
    Timeline& tl = chip_.timeline();
    while (true) {
      const auto next = tl.nextEventTime();
      if (!next || *next > when) break;
      tl.runNextEvent();
      if (done && done()) return true;
    }
    tl.advanceTo(when);
    return false;
  }
  target_ = when;
  done_ = done ? &done : nullptr;
  doneHeld_ = false;
  state_ = State::Running;
  running_ = true;
  cv_.notify_all();
  cv_.wait(lk, [this] { return state_ != State::Running; });
  done_ = nullptr;
  if (fault_) {
    const std::string what = *fault_;
    fault_.reset();
    throw ModelFault(what);
  }
  return doneHeld_;
}

std::optional<std::string> Processor::halted() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return halted_;
}

void Processor::threadMain() {
  t_current = this;
  stackTop_ = stackTop();
  {
    std::unique_lock<std::mutex> lk(mutex_);
    cv_.wait(lk, [this] { return state_ == State::Running || stopRequested_; });
    if (stopRequested_) {
      return;
    }
  }
  nextAction_ = Action::Reset;
  nextAddress_ = 0;
  // A spin handler that ends the program's call chain comes back here.
  sigsetjmp(spinExit_, 1);
  for (;;) {
    inSeam_.store(true, std::memory_order_relaxed);
    const Action action = nextAction_;
    if (action == Action::Stop) {
      break;
    }
    if (action == Action::Halt || action == Action::Fault) {
      std::unique_lock<std::mutex> lk(mutex_);
      (action == Action::Halt ? halted_ : fault_) = nextReason_;
      if (action == Action::Fault) {
        halted_ = "fault: " + nextReason_;
      }
      lk.unlock();
      idle();
      break;
    }
    try {
      perform(action, nextAddress_);
      nextAction_ = Action::Halt;
      nextReason_ = "the program returned";
    } catch (const Transfer& t) {
      nextAction_ = t.action;
      nextAddress_ = t.address;
      nextReason_ = t.reason;
    } catch (const StopSignal&) {
      nextAction_ = Action::Stop;
    } catch (const ProcessorHalt& h) {
      nextAction_ = Action::Halt;
      nextReason_ = h.reason;
    } catch (const ModelFault& f) {
      nextAction_ = Action::Fault;
      nextReason_ = f.what();
    } catch (const std::exception& e) {
      nextAction_ = Action::Fault;
      nextReason_ = std::string("the program threw: ") + e.what();
    }
  }
  std::lock_guard<std::mutex> lk(mutex_);
  running_ = false;
  state_ = State::Finished;
  cv_.notify_all();
}

void Processor::perform(Action action, std::uint32_t address) {
  if (action == Action::Reset) {
    chip_.reset();
    primask_ = false;
    inHandler_ = false;
    sp_ = chip_.flash().word(0);
    address = chip_.flash().word(4);
  } else {
    inHandler_ = false;
  }
  if (!chip_.code().hasEntry(address)) {
    char text[96];
    std::snprintf(text, sizeof text, "%s to 0x%08X, where no code is bound",
                  action == Action::Reset ? "reset vector leads" : "branch", static_cast<unsigned>(address));
    throw ModelFault(text);
  }
  if (enterObserver_) {
    enterObserver_(chip_.code().nameOf(address));
  }
  enterProgramCode(chip_.code().entry(address));
}

void Processor::enterProgramCode(const std::function<void()>& code) {
  const bool was = inSeam_.load(std::memory_order_relaxed);
  inSeam_.store(false, std::memory_order_relaxed);
  code();
  inSeam_.store(was, std::memory_order_relaxed);
}

void Processor::idle() {
  Timeline& tl = chip_.timeline();
  for (;;) {
    bool held = false;
    while (true) {
      const auto next = tl.nextEventTime();
      if (!next || *next > target_) break;
      tl.runNextEvent();
      if (done_ && *done_ && (*done_)()) {
        held = true;
        break;
      }
    }
    if (!held) {
      tl.advanceTo(target_);
    }
    doneHeld_ = held;
    if (!pauseHere()) {
      return;
    }
  }
}

void Processor::spend(std::uint64_t cycles) {
  Timeline& tl = chip_.timeline();
  tl.advanceTo(tl.now() + chip_.cycles(cycles));
}

void Processor::checkpoint() {
  const bool held = done_ && *done_ && (*done_)();
  if (held || chip_.timeline().now() >= target_) {
    doneHeld_ = held;
    if (!pauseHere()) {
      throw StopSignal{};
    }
  }
}

bool Processor::pauseHere() {
  std::unique_lock<std::mutex> lk(mutex_);
  running_ = false;
  state_ = State::Paused;
  cv_.notify_all();
  cv_.wait(lk, [this] { return state_ == State::Running || stopRequested_; });
  if (stopRequested_) {
    return false;
  }
  running_ = true;
  return true;
}

bool Processor::deliverInterrupt() {
  if (inHandler_ || primask_) {
    return false;
  }
  SystemControlSpace& scs = chip_.scs();
  const auto irq = scs.nextDeliverable();
  if (!irq) {
    return false;
  }
  const std::uint32_t vector = 16 + *irq;
  const std::uint32_t slot = scs.vtor() + 4 * vector;
  const std::uint32_t handler = chip_.read(slot, 4);
  if (!chip_.code().hasEntry(handler)) {
    char text[128];
    std::snprintf(text, sizeof text, "interrupt %u (vector %u) taken, but its vector word 0x%08X leads to no code",
                  *irq, vector, static_cast<unsigned>(handler));
    throwModelFault(text, slot);
  }
  scs.acknowledge(*irq);
  pollReads_ = 0;
  inHandler_ = true;
  ++interruptsTaken_;
  spend(kExceptionEntryCycles);
  enterProgramCode(chip_.code().entry(handler));
  spend(kExceptionExitCycles);
  inHandler_ = false;
  scs.complete(*irq);
  return true;
}

void Processor::takeInterrupts() {
  // Pending interrupts follow one another without going back to the program.
  while (deliverInterrupt()) {
    checkpoint();
  }
}

void Processor::spendOnAccess() {
  if (pollFactor_ <= 1 || ++pollReads_ <= kPollReads) {
    spend(kAccessCycles);
    return;
  }
  // A long run of accesses with no event or interrupt between them is a
  // polling loop: let each access stand for several, but never pass the
  // next event or the run's end, so nothing the loop waits for is seen late.
  Timeline& tl = chip_.timeline();
  const Picos now = tl.now();
  Picos step = chip_.cycles(kAccessCycles * pollFactor_);
  const auto next = tl.nextEventTime();
  if (next && *next <= now + step) {
    step = std::max(*next - now, chip_.cycles(kAccessCycles));
    pollReads_ = 0;
  }
  if (target_ > now && target_ - now < step) {
    step = target_ - now;
  }
  tl.advanceTo(now + step);
}

std::uint32_t Processor::read(std::uint32_t address, unsigned size) {
  SeamGuard guard(*this);
  spendOnAccess();
  const std::uint32_t value = chip_.read(address, size);
  takeInterrupts();
  checkpoint();
  return value;
}

void Processor::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  SeamGuard guard(*this);
  spendOnAccess();
  chip_.write(address, value, size);
  takeInterrupts();
  checkpoint();
}

void Processor::delayLoop(std::uint32_t count) {
  SeamGuard guard(*this);
  Timeline& tl = chip_.timeline();
  // The loop decrements before it tests, so a count of 0 runs 2^32 times.
  const std::uint64_t passes = count == 0 ? (1ULL << 32) : count;
  Picos end = tl.now() + chip_.cycles(3 * passes);
  for (;;) {
    const Picos before = tl.now();
    takeInterrupts();
    end += tl.now() - before;  // the loop stands still while handlers run
    checkpoint();
    if (tl.now() >= end) {
      break;
    }
    Picos step = end;
    const auto next = tl.nextEventTime();
    if (next && *next < step) step = *next > tl.now() ? *next : tl.now();
    if (target_ > tl.now() && target_ < step) step = target_;
    tl.advanceTo(step);
  }
}

void Processor::callAddress(std::uint32_t address) {
  const std::function<void()>* code = nullptr;
  {
    SeamGuard guard(*this);
    spend(kAccessCycles);
    code = &chip_.code().entry(address);
    if (enterObserver_) {
      enterObserver_(chip_.code().nameOf(address));
    }
  }
  enterProgramCode(*code);
}

void Processor::branchAddress(std::uint32_t address) {
  SeamGuard guard(*this);
  spend(kAccessCycles);
  throw Transfer{Action::Branch, address, {}};
}

void Processor::setStackPointer(std::uint32_t value) {
  SeamGuard guard(*this);
  sp_ = value;
}

std::uint32_t Processor::getStackPointer() {
  SeamGuard guard(*this);
  return sp_;
}

std::uint32_t Processor::masterDisable() {
  SeamGuard guard(*this);
  const bool was = primask_;
  primask_ = true;
  return was ? 1 : 0;
}

std::uint32_t Processor::masterEnable() {
  SeamGuard guard(*this);
  const bool was = primask_;
  primask_ = false;
  takeInterrupts();
  checkpoint();
  return was ? 1 : 0;
}

void* Processor::functionAt(std::uint32_t address) {
  SeamGuard guard(*this);
  return chip_.code().function(address);
}

std::uint32_t Processor::codeAddress(void (*handler)()) {
  SeamGuard guard(*this);
  return chip_.code().addressOf(handler, "handler");
}

const void* Processor::memoryAt(std::uint32_t address, std::uint32_t length) {
  SeamGuard guard(*this);
  if (chip_.flash().contains(address, length)) {
    return chip_.flash().at(address);
  }
  if (chip_.sram().contains(address, length)) {
    return chip_.sram().at(address);
  }
  throwModelFault("memory range asked for is not flash or SRAM", address);
}

std::uint32_t Processor::ramVectorTable() { return Sram::kBase; }

// --- spin detection ---------------------------------------------------------

void Processor::watchdogMain() {
  std::uint64_t windowCalls = seamCalls_.load(std::memory_order_relaxed);
  std::int64_t windowCpu = threadCpuNanos(threadHandle_);
  while (watchdogRun_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t calls = seamCalls_.load(std::memory_order_relaxed);
    const std::int64_t cpu = threadCpuNanos(threadHandle_);
    if (!running_.load() || inSeam_.load(std::memory_order_relaxed) || calls != windowCalls) {
      windowCalls = calls;
      windowCpu = cpu;
      continue;
    }
    if (cpu - windowCpu >= kSpinQuietNanos) {
      spinSample_.store(calls);
      pthread_kill(threadHandle_, spinSignal());
      windowCpu = cpu;
    }
  }
}


Processor::ThreadState Processor::threadState(void* context, std::uintptr_t top) {
  ThreadState state;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  // The general registers, flags and segment word; not the fault fields the
  // kernel fills in for each signal (ERR, TRAPNO, OLDMASK, CR2), which may
  // differ between two samples of a thread that has not moved.
  for (int i = 0; i <= REG_CSGSFS; ++i) {
    state.words[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]);
  }
  if (uc->uc_mcontext.fpregs != nullptr) {
    state.words[REG_CSGSFS + 1] = digest(uc->uc_mcontext.fpregs->_xmm, sizeof uc->uc_mcontext.fpregs->_xmm);
  }
  const auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  const auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  static_assert(REG_CSGSFS + 2 < std::tuple_size<decltype(state.words)>::value, "thread state too small");
  // From the red zone up: a leaf function keeps its locals below the stack
  // pointer, and the signal frame lies below that.
  state.words[REG_CSGSFS + 2] = stackDigest(sp - 128, top);
#elif defined(__aarch64__)
  // x0-x30, sp, pc and the flags.
  std::array<std::uint64_t, 34> regs{};
  for (int i = 0; i < 31; ++i) regs[static_cast<std::size_t>(i)] = uc->uc_mcontext.regs[i];
  regs[31] = uc->uc_mcontext.sp;
  regs[32] = uc->uc_mcontext.pc;
  regs[33] = uc->uc_mcontext.pstate;
  state.words[0] = digest(regs.data(), sizeof regs);
  state.words[1] = uc->uc_mcontext.pc;
  const auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
  const auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
  state.words[2] = stackDigest(sp, top);
#else
#error "spin detection needs the interrupted registers of this architecture"
#endif
  state.selfLoop = jumpsToItself(pc);
  return state;
}

void Processor::onSpinSignal(int, siginfo_t*, void* context) {
  Processor* p = t_current;
  if (p != nullptr && p->handleSpin(threadState(context, p->stackTop_))) {
    siglongjmp(p->spinExit_, 1);
  }
}

bool Processor::spinProven(const ThreadState& state) {
  const std::uint64_t calls = seamCalls_.load(std::memory_order_relaxed);
  if (calls != samplesCalls_) {
    samples_.clear();
    samplesCalls_ = calls;
  }
  if (state.selfLoop) {
    samples_.clear();
    return true;
  }
  // A state seen before proves a loop only if a different one was seen in
  // between: the program ran, and came back. Samples that find the thread
  // where it stood (held by the host, its CPU clock still counting) prove
  // nothing, and a computation never passes the same state twice.
  const auto first = std::find(samples_.begin(), samples_.end(), state);
  if (first != samples_.end() &&
      std::any_of(first + 1, samples_.end(), [&state](const ThreadState& s) { return s != state; })) {
    samples_.clear();
    return true;
  }
  if (samples_.size() == kSpinSamples) {
    samples_.erase(samples_.begin());
  }
  samples_.push_back(state);
  return false;
}

bool Processor::handleSpin(const ThreadState& state) {
  if (inSeam_.load(std::memory_order_relaxed) || !running_.load() ||
      seamCalls_.load(std::memory_order_relaxed) != spinSample_.load()) {
    return false;
  }
  if (!spinProven(state)) {
    return false;  // maybe a long computation: it costs no virtual time
  }
  inSeam_.store(true, std::memory_order_relaxed);
  bool leave = false;
  try {
    Timeline& tl = chip_.timeline();
    for (;;) {
      bool took = false;
      while (deliverInterrupt()) {
        took = true;
      }
      if (took) {
        break;  // main looks at what the handlers changed
      }
      const bool held = done_ && *done_ && (*done_)();
      if (held || tl.now() >= target_) {
        doneHeld_ = held;
        if (!pauseHere()) {
          throw StopSignal{};
        }
        if (recheckAfterPause_) {
          break;  // the test may have changed what the program waits on
        }
        continue;
      }
      const auto next = tl.nextEventTime();
      if (next && *next <= target_) {
        tl.runNextEvent();
      } else {
        tl.advanceTo(target_);  // nothing happens before then; the program spins on
      }
    }
  } catch (const Transfer& t) {
    nextAction_ = t.action;
    nextAddress_ = t.address;
    nextReason_ = t.reason;
    leave = true;
  } catch (const StopSignal&) {
    nextAction_ = Action::Stop;
    leave = true;
  } catch (const ProcessorHalt& h) {
    nextAction_ = Action::Halt;
    nextReason_ = h.reason;
    leave = true;
  } catch (const ModelFault& f) {
    nextAction_ = Action::Fault;
    nextReason_ = f.what();
    leave = true;
  } catch (const std::exception& e) {
    nextAction_ = Action::Fault;
    nextReason_ = std::string("the program threw: ") + e.what();
    leave = true;
  }
  inSeam_.store(false, std::memory_order_relaxed);
  return leave;
}

}  // namespace bench

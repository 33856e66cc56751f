#include "processor.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "chip/scs.h"
#include "fiber_stack.h"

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
// Room for the firmware's frames unoptimised and under the sanitizers, and
// for a test's program with its assertions; touched pages only are used.
constexpr std::size_t kFiberStackBytes = 8u << 20;

}  // namespace

// The program is in the model from here to the end of the scope: its blocks
// are not counted, and those it ran before are charged first, so the model
// sees the program's time.
class Processor::SeamGuard {
 public:
  explicit SeamGuard(Processor& p) : p_(p), was_(p.sink_.counting) {
    p_.sink_.counting = false;
    p_.commitBlocks();
    ++p_.seamCalls_;
  }
  ~SeamGuard() {
    p_.armBlockBudget();
    p_.sink_.counting = was_;
  }
  SeamGuard(const SeamGuard&) = delete;
  SeamGuard& operator=(const SeamGuard&) = delete;

 private:
  Processor& p_;
  bool was_;
};

Processor::Processor(Tm4c123& chip) : chip_(chip) {
  sink_.due = &Processor::blocksDue;
  chip_.scs().onResetRequest([] { throw Transfer{Action::Reset, 0, {}}; });
}

Processor::~Processor() { powerOff(); }

Processor* Processor::current() { return t_current; }

void Processor::powerOn() {
  powerOff();
  if (!stack_) {
    stack_ = std::make_unique<FiberStack>(kFiberStackBytes);
  }
  stack_->forget();
  halted_.reset();
  fault_.reset();
  stopRequested_ = false;
  sink_.counting = false;
  blocksRun_ += sink_.blocks;
  sink_.blocks = 0;
  getcontext(&fiberContext_);
  fiberContext_.uc_stack.ss_sp = stack_->base();
  fiberContext_.uc_stack.ss_size = stack_->size();
  fiberContext_.uc_link = nullptr;
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  makecontext(&fiberContext_, reinterpret_cast<void (*)()>(&Processor::fiberEntry), 2,
              static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
  fiberLive_ = true;
}

void Processor::powerOff() {
  if (!fiberLive_) {
    return;
  }
  stopRequested_ = true;
  resume();  // the fiber leaves its program and ends
  stopRequested_ = false;
  fiberLive_ = false;
}

bool Processor::runUntil(Picos when, const std::function<bool()>& done) {
  if (done && done()) {
    return true;
  }
  if (!fiberLive_) {
    // No processor: only the chip's events move on.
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
  yieldRequested_ = false;
  resume();
  done_ = nullptr;
  if (fault_) {
    const std::string what = *fault_;
    fault_.reset();
    throw ModelFault(what);
  }
  return doneHeld_;
}

Picos Processor::now() const {
  const Picos chipNow = chip_.timeline().now();
  if (sink_.blocks == 0) {
    return chipNow;
  }
  const Picos until = chipNow + chip_.cycles(sink_.blocks * kBlockCycles);
  // The block that reaches the next event or the run's end ends there, so
  // nothing is seen late and a run never overshoots.
  return until > budgetEnd_ && budgetEnd_ >= chipNow ? budgetEnd_ : until;
}

// --- the fiber ---------------------------------------------------------------

void Processor::resume() {
  Processor* const outer = t_current;
  BlockSink* const outerSink = swapBlockSink(&sink_);
  t_current = this;
  void* fakeStack = nullptr;
  noteFiberSwitchStart(&fakeStack, stack_->base(), stack_->size());
  swapcontext(&callerContext_, &fiberContext_);
  noteFiberSwitchDone(fakeStack, nullptr, nullptr);
  t_current = outer;
  swapBlockSink(outerSink);
}

void Processor::switchToCaller(bool last) {
  if (last) {
    noteFiberSwitchStart(nullptr, callerStackBottom_, callerStackSize_);
    setcontext(&callerContext_);
  }
  noteFiberSwitchStart(&fiberFakeStack_, callerStackBottom_, callerStackSize_);
  swapcontext(&fiberContext_, &callerContext_);
  noteFiberSwitchDone(fiberFakeStack_, &callerStackBottom_, &callerStackSize_);
}

void Processor::fiberEntry(unsigned high, unsigned low) {
  const auto self = (static_cast<std::uintptr_t>(high) << 32) | low;
  reinterpret_cast<Processor*>(self)->fiberMain();
}

void Processor::fiberMain() {
  noteFiberSwitchDone(nullptr, &callerStackBottom_, &callerStackSize_);
  nextAction_ = stopRequested_ ? Action::Stop : Action::Reset;
  nextAddress_ = 0;
  // A block that leaves the program's call chain comes back here.
  setjmp(restart_);
  for (;;) {
    sink_.counting = false;
    const Action action = nextAction_;
    if (action == Action::Stop) {
      break;
    }
    if (action == Action::Halt || action == Action::Fault) {
      if (action == Action::Fault) {
        fault_ = nextReason_;
        halted_ = "fault: " + nextReason_;
      } else {
        halted_ = nextReason_;
      }
      idle();
      break;
    }
    catchTransfer([this, action] {
      perform(action, nextAddress_);
      nextAction_ = Action::Halt;
      nextReason_ = "the program returned";
    });
  }
  fiberLive_ = false;
  switchToCaller(true);
  std::abort();  // a finished fiber is never entered again
}

template <typename Step>
bool Processor::catchTransfer(Step step) {
  try {
    step();
    return false;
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
  return true;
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
  const bool was = sink_.counting;
  armBlockBudget();
  sink_.counting = true;
  code();
  sink_.counting = false;
  commitBlocks();
  sink_.counting = was;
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

bool Processor::pauseHere() {
  switchToCaller(false);
  return !stopRequested_;
}

// --- time --------------------------------------------------------------------

void Processor::spend(std::uint64_t cycles) {
  Timeline& tl = chip_.timeline();
  tl.advanceTo(tl.now() + chip_.cycles(cycles));
}

void Processor::commitBlocks() {
  const std::uint64_t blocks = sink_.blocks;
  if (blocks == 0) {
    return;
  }
  const Picos until = now();
  sink_.blocks = 0;
  blocksRun_ += blocks;
  chip_.timeline().advanceTo(until);
}

void Processor::armBlockBudget() {
  const Timeline& tl = chip_.timeline();
  const Picos now = tl.now();
  Picos end = target_;
  if (const auto next = tl.nextEventTime(); next && *next < end) {
    end = std::max(*next, now);
  }
  budgetEnd_ = end;
  const Picos perBlock = chip_.cycles(kBlockCycles);
  const std::uint64_t blocks = end > now && !lookSoon_ ? (end - now) / perBlock : 0;
  sink_.budget = sink_.blocks + std::max<std::uint64_t>(blocks, 1);
}

void Processor::blocksDue(BlockSink&) { t_current->onBlocksDue(); }

void Processor::onBlocksDue() {
  if (std::uncaught_exceptions() != 0) {
    // The program's clean-ups while it is left (a reset, power off): they
    // take no time and must not pause, or the exception would be lost.
    sink_.budget = sink_.blocks + 1;
    return;
  }
  sink_.counting = false;
  lookSoon_ = false;
  const bool left = catchTransfer([this] {
    commitBlocks();
    takeInterrupts();
    checkpoint();
    armBlockBudget();
  });
  if (left) {
    // Nothing of this frame needs undoing: the exception is over, and the
    // program's frames below it hold no resources.
    longjmp(restart_, 1);
  }
  sink_.counting = true;
}

void Processor::checkpoint() {
  const bool held = done_ && *done_ && (*done_)();
  if (held || yieldRequested_ || chip_.timeline().now() >= target_) {
    doneHeld_ = held;
    yieldRequested_ = false;
    if (!pauseHere()) {
      throw StopSignal{};
    }
    // Whoever ran the board may have pended an interrupt meanwhile: the
    // next block looks.
    lookSoon_ = true;
  }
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

}  // namespace bench

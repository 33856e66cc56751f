// The run loop: slices of the engine between exception entry and return,
// resets, sleep and wake-up, up to the time or the condition asked for.
#include "isa_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

#include "chip/scs.h"
#include "isa_internal.h"

namespace bench {

using namespace isa;

void IsaCore::yieldSoon() {
  yield_ = true;
  stopSoon_ = true;
}

// ---- the run loop ----

void IsaCore::eventsOnly(Picos until, const std::function<bool()>* done, bool& held) {
  Timeline& tl = chip_.timeline();
  while (true) {
    const auto next = tl.nextEventTime();
    if (!next || *next > until) break;
    tl.runNextEvent();
    if (done && (*done)()) {
      held = true;
      return;
    }
  }
  tl.advanceTo(std::max(until, tl.now()));
}

[[noreturn]] void IsaCore::raise() {
  if (error_) {
    std::exception_ptr e = error_;
    error_ = nullptr;
    halted_ = "fault";
    std::rethrow_exception(e);
  }
  const std::string what = *fault_;
  fault_.reset();
  halted_ = "fault: " + what;
  throw ModelFault(what);
}

bool IsaCore::run(Picos until, const std::function<bool()>* done) {
  if (done && (*done)()) return true;
  if (!powered_ || halted_) {
    bool held = false;
    eventsOnly(until, done, held);
    return held;
  }
  until_ = until;
  done_ = done;
  doneHeld_ = false;
  yield_ = false;
  watch_.pause();
  // Within a run the clock changes only by the program's writes and by
  // resets, which follow it themselves; the bench may set it between runs.
  followClock(chip_.systemClockHz());
  Timeline& tl = chip_.timeline();
  struct Leave {
    IsaCore* core;
    ~Leave() { core->done_ = nullptr; }
  } leave{this};

  while (true) {
    if (fault_ || error_) raise();
    if (halted_) {
      bool held = false;
      eventsOnly(until, done, held);
      return held || doneHeld_;
    }
    if (doneHeld_ || yield_) break;
    if (resetRequested_) {
      resetRequested_ = false;
      chip_.reset(resetCause_);
      flashStale_ = true;  // once a reset: whatever flash may hold, fresh
      dropFlashCode();
      resetProcessor();
      continue;
    }
    dropFlashCode();
    if (excReturn_) {
      excReturn_ = false;
      exceptionReturn();
      continue;
    }
    if (svc_) {
      svc_ = false;
      takeSvc();
      continue;
    }
    if (busFault_) {
      takeBusFault();
      continue;
    }
    if (usage_ != Usage::None) {
      takeUsageFault();
      continue;
    }

    syncTime();
    if (done && !doneHeld_ && (*done)()) {
      doneHeld_ = true;
      break;
    }
    if (doneHeld_ || yield_ || halted_ || fault_ || error_ || resetRequested_) continue;
    stopSoon_ = false;
    if (takeInterrupt()) continue;
    if (tl.now() >= until) break;
    if ((chip_.scs().ccr() & kCcrTraps) != trapBits_) applyTraps();

    if (sleeping_) {
      // WFI: nothing runs until an enabled interrupt is pending.
      if (chip_.scs().nextException()) {
        wakeUp();
        continue;
      }
      Picos to = until;
      if (const auto next = tl.nextEventTime()) to = std::min(to, *next);
      if (to > tl.now()) {
        tl.advanceTo(to);
        watch_.reset();
      }
      if (done && (*done)()) {
        doneHeld_ = true;
        break;
      }
      continue;
    }
    slice();
  }
  return doneHeld_;
}

void IsaCore::fallAsleep() {
  sleeping_ = true;
  chip_.enterSleep((chip_.scs().scr() & SystemControlSpace::kScrSleepDeep) != 0);
}

void IsaCore::wakeUp() {
  if (!sleeping_) return;
  sleeping_ = false;
  chip_.wake();
}

void IsaCore::slice() {
  computeBudget();
  interruptsSeen_ = kNeverSeen;  // the first access of the slice looks
  if (budget_ == 0) {
    // Less than one cycle to the next event: let the timeline catch up.
    Picos to = until_;
    if (const auto next = chip_.timeline().nextEventTime()) to = std::min(to, *next);
    chip_.timeline().advanceTo(to);
    return;
  }
  const std::uint32_t pc = r(UC_ARM_REG_PC);
  itState_ = 0;  // a slice never starts inside an IT block: the engine runs them whole
  inEmu_ = true;
  const uc_err err = uc_emu_start(uc_, pc | 1u, kNoReturn, 0, 0);
  inEmu_ = false;
  if (err == UC_ERR_INSN_INVALID && (lastWait_ & ThumbInsn::kWaitForEvent) && r(UC_ARM_REG_PC) == lastBlockEnd_ &&
      !fault_ && !error_ && usage_ == Usage::None) {
    // The engine ends its block at WFE and reports it so, with PC past it:
    // it consumes a set event, or the core sleeps as in WFI.
    if (event_) {
      event_ = false;
    } else {
      fallAsleep();
    }
    return;
  }
  if (err == UC_ERR_INSN_INVALID && !fault_ && !error_ && usage_ == Usage::None) {
    // The engine ends on an encoding it cannot run: undefined, or a branch
    // that left Thumb state (the chip's INVSTATE).
    const std::uint32_t at = r(UC_ARM_REG_PC);
    if ((r(UC_ARM_REG_XPSR) & 0x01000000u) == 0) {
      usage_ = Usage::InvalidState;
      usagePc_ = lastBlock_ == at ? prevBlockLast_ : lastBlockLast_;
      usageAddress_ = at;
    } else {
      usage_ = Usage::Undefined;
      usagePc_ = usageAddress_ = at;
    }
    return;
  }
  if (err != UC_ERR_OK && !fault_ && !error_ && !busFault_) {
    const std::uint32_t at = r(UC_ARM_REG_PC);
    fault_ = std::string("processor stopped: ") + uc_strerror(err) + " at " + hex(at) + " (pc " + hex(at) + ")";
  }
  afterSlice();
}

void IsaCore::afterSlice() {
  if (fault_ || error_ || busFault_ || excReturn_ || svc_ || usage_ != Usage::None || stopSoon_) return;
  // The engine stops by itself after WFI (the last instruction of its
  // block), with PC past it.
  if ((lastWait_ & ThumbInsn::kWaitForIrq) && r(UC_ARM_REG_PC) == lastBlockEnd_) fallAsleep();
}

}  // namespace bench

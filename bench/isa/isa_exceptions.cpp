// Exception entry and return, priorities and the faults a program's own
// handlers may take, for the instruction-level core.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "chip/peripheral.h"
#include "chip/scs.h"
#include "isa_core.h"
#include "isa_internal.h"

namespace bench {

using namespace isa;

// ---- priorities and exceptions ----

int IsaCore::exceptionPriority(unsigned exception) const {
  // Lower numbers are more urgent. These two are fixed and lie above anything the program can
  // configure, whose priorities start at 0.
  if (exception == kNmi) return -2;
  if (exception == kHardFault) return -1;
  return chip_.scs().configuredPriority(exception);
}

// The running priority, as group priorities under AIRCR.PRIGROUP: only a
// higher group pre-empts.
int IsaCore::executionPriority(bool withMasks) const {
  // Starts past the largest 8-bit priority, 255, so thread mode yields to any exception. Active
  // handlers count with the priority stored at their entry.
  int prio = 256;
  for (const Active& a : active_) prio = std::min(prio, a.priority);
  const SystemControlSpace& scs = chip_.scs();
  prio = scs.groupPriority(prio);
  if (withMasks) {
    // FAULTMASK raises the code to HardFault's level, leaving just NMI; PRIMASK raises it to 0,
    // leaving HardFault as well. A BASEPRI of 0 means no masking, not priority 0.
    if (r(UC_ARM_REG_FAULTMASK) & 1u) return -1;
    if (r(UC_ARM_REG_PRIMASK) & 1u) return std::min(prio, 0);
    const std::uint32_t basepri = r(UC_ARM_REG_BASEPRI) & 0xFFu;
    if (basepri != 0) prio = std::min(prio, scs.groupPriority(static_cast<int>(basepri)));
  }
  return prio;
}

// Compares twice, without and with the mask registers, to tell an exception that must wait for a
// running handler from one that merely a mask holds back. The second kind can become due as soon
// as the program changes the mask, with no new interrupt arriving.
unsigned IsaCore::preemptingInterrupt(bool& maskedOnly) const {
  maskedOnly = false;
  const unsigned exception = chip_.scs().nextException();
  if (exception == 0) return 0;
  const int prio = chip_.scs().groupPriority(exceptionPriority(exception));
  if (prio >= executionPriority(false)) return 0;  // waits for a handler's return
  if (prio >= executionPriority(true)) {
    maskedOnly = true;  // PRIMASK or BASEPRI holds it back
    return 0;
  }
  return exception;
}

bool IsaCore::takeInterrupt() {
  bool maskedOnly = false;
  const unsigned exception = preemptingInterrupt(maskedOnly);
  // Keeps the block hook on its full path while a masked exception is waiting.
  maskWatch_ = maskedOnly;
  if (exception == 0) return false;
  wakeUp();
  // PC is the next instruction to run, so the handler returns there.
  enterException(exception, r(UC_ARM_REG_PC));
  return true;
}

// Entry n lies 4 * n bytes into the table: exception 3 is at VTOR + 12. Throws a model fault when
// that word cannot be read.
std::uint32_t IsaCore::vectorOf(unsigned exception) const {
  return readWord(chip_.scs().vtor() + 4 * exception);
}

// Decides whether a fault goes to the program or stops the board. An unreadable, even or erased
// (all ones) vector, or one pointing outside code memory, counts as no handler.
bool IsaCore::handlerInstalled(unsigned exception) const {
  std::uint32_t vector;
  try {
    vector = vectorOf(exception);
  } catch (const ModelFault&) {
    return false;
  }
  if ((vector & 1u) == 0 || vector == 0xFFFFFFFF) return false;
  const std::uint8_t* code = codeAt(vector & ~1u);
  if (code == nullptr) return false;
  const std::uint16_t first = static_cast<std::uint16_t>(code[0] | code[1] << 8);
  return first != 0xE7FE;  // the default handler spins where a debugger finds it
}

// Stacks the interrupted state, then switches SP, LR, xPSR and PC to the handler. A failure on the
// way records a fault and returns before any register or active_ changes.
void IsaCore::enterException(unsigned exception, std::uint32_t returnAddress) {
  const std::uint32_t xpsr = r(UC_ARM_REG_XPSR);
  const std::uint32_t control = r(UC_ARM_REG_CONTROL);
  const bool handlerMode = (xpsr & 0x1FFu) != 0;
  const bool onPsp = !handlerMode && (control & kControlSpsel);
  const bool fpFrame = (control & kControlFpca) != 0;
  const std::uint32_t sp = r(UC_ARM_REG_SP);
  const std::uint32_t frameSize = fpFrame ? 0x68 : 0x20;
  const bool pad = (sp & 4u) != 0;
  // Clearing bit 2 aligns the frame to 8 bytes. From SP 0x20001004 a basic frame starts at
  // 0x20000FE0, and bit 9 of the stacked xPSR notes the extra word; the return adds 0x20 and 4 to
  // get 0x20001004 back.
  const std::uint32_t frame = (sp - frameSize) & ~4u;
  if (!chip_.sram().contains(frame, frameSize)) {
    fault("stack overflow: exception frame", frame, returnAddress);
    return;
  }
  const int saved[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (unsigned i = 0; i < 6; ++i) writeWord(frame + 4 * i, r(saved[i]));
  writeWord(frame + 24, returnAddress & ~1u);
  writeWord(frame + 28, (xpsr & ~0x200u) | (pad ? 0x200u : 0u));
  SystemControlSpace& scs = chip_.scs();
  if (fpFrame && (scs.fpccr() & SystemControlSpace::kFpccrLspen)) {
    // Room for S0-S15 and FPSCR, filled only if the handler uses the FPU.
    scs.setFpcar(frame + 32);
    // The bits of an earlier frame are cleared first. lazyReadyBits() must run before the new
    // exception joins active_, because it describes the priority of the interrupted code.
    std::uint32_t fpccr = scs.fpccr() & ~(SystemControlSpace::kFpccrUser | SystemControlSpace::kFpccrThread |
                                          SystemControlSpace::kFpccrHfRdy | SystemControlSpace::kFpccrMmRdy |
                                          SystemControlSpace::kFpccrBfRdy);
    scs.setFpccr(fpccr | SystemControlSpace::kFpccrLspact | lazyReadyBits(handlerMode, control));
  } else if (fpFrame) {
    for (unsigned i = 0; i < 16; ++i) writeWord(frame + 32 + 4 * i, r(UC_ARM_REG_S0 + static_cast<int>(i)));
    writeWord(frame + 96, r(UC_ARM_REG_FPSCR));
    // The reserved last word: 32 bytes of basic frame, 64 of S registers, FPSCR and this one make
    // 0x68.
    writeWord(frame + 100, 0);
  }
  std::uint32_t vector = 0;
  try {
    vector = vectorOf(exception);
  } catch (const ModelFault&) {
    fault("vector table entry " + std::to_string(exception) + " outside flash and SRAM",
          chip_.scs().vtor() + 4 * exception, returnAddress);
    return;
  }
  if ((vector & 1u) == 0) {
    fault("exception " + std::to_string(exception) + " vector without the Thumb bit: invalid state", vector,
          returnAddress);
    return;
  }
  if (onPsp) {
    // PSP takes the frame, then clearing SPSEL puts the handler on the main stack. With FPCA
    // cleared as well, an exception nested in a handler that has not used the FPU stacks a basic
    // frame.
    w(UC_ARM_REG_PSP, frame);
    w(UC_ARM_REG_CONTROL, control & ~(kControlSpsel | kControlFpca));
  } else {
    w(UC_ARM_REG_SP, frame);
    w(UC_ARM_REG_CONTROL, control & ~kControlFpca);
  }
  // Tells the return where to go: F1 to a handler, F9 to thread mode on the main stack, FD to
  // thread mode on the process stack. A floating-point frame clears bit 4, so F9 becomes E9.
  std::uint32_t excReturn = handlerMode ? 0xFFFFFFF1 : (onPsp ? 0xFFFFFFFD : 0xFFFFFFF9);
  if (fpFrame) excReturn &= ~0x10u;
  w(UC_ARM_REG_LR, excReturn);
  // Keeps the condition, saturation and GE flags, drops the IT state, sets the Thumb bit and puts
  // in the exception number, which is what marks handler mode.
  writeXpsr((xpsr & 0xF80F0000u) | 0x01000000u | exception);
  w(UC_ARM_REG_PC, vector & ~1u);
  // Pushed before the system control space is told, since the size passed on is the new nesting
  // depth.
  active_.push_back(Active{exception, exceptionPriority(exception)});
  chip_.scs().enterException(exception, static_cast<unsigned>(active_.size()));
  event_ = true;
  charge(kEntryCycles + (flashWaits_ ? flashWaitOfEntry(vector & ~1u) : 0u), 0);
  ++exceptions_;
  if (frame < lowestSp_) lowestSp_ = frame;
  // The watch compares passes of a loop, and a handler now comes between them.
  watch_.reset();
}

void IsaCore::exceptionReturn() {
  // PC may come without bit 0, which is set again to compare whole return codes: 0xFFFFFFF8 is
  // read as 0xFFFFFFF9.
  const std::uint32_t excReturn = r(UC_ARM_REG_PC) | 1u;
  if (!validExcReturn(excReturn) || active_.empty()) {
    fault("invalid exception return", excReturn, lastBlockLast_);
    return;
  }
  const Active done = active_.back();
  // Popped before looking for the next exception, or the finished handler's own priority would
  // hold back others of its group.
  active_.pop_back();
  event_ = true;
  chip_.scs().leaveException(done.exception, active_.empty() ? 0 : active_.back().exception,
                             static_cast<unsigned>(active_.size()));
  watch_.reset();

  // Tail-chain into an exception that is due, without unstacking.
  bool maskedOnly = false;
  if (const unsigned exception = preemptingInterrupt(maskedOnly)) {
    std::uint32_t vector = 0;
    try {
      vector = vectorOf(exception);
    } catch (const ModelFault&) {
      fault("vector table entry outside flash and SRAM", chip_.scs().vtor() + 4 * exception, lastBlockLast_);
      return;
    }
    const std::uint32_t xpsr = r(UC_ARM_REG_XPSR);
    writeXpsr((xpsr & 0xF80F0000u) | 0x01000000u | exception);
    // The frame stays on the stack and the next handler gets the same return code, so its return
    // unstacks the state of the code first interrupted.
    w(UC_ARM_REG_LR, excReturn);
    w(UC_ARM_REG_PC, vector & ~1u);
    active_.push_back(Active{exception, exceptionPriority(exception)});
    chip_.scs().enterException(exception, static_cast<unsigned>(active_.size()));
    charge(kTailChainCycles + (flashWaits_ ? flashWaitOfEntry(vector & ~1u) : 0u), 0);
    ++exceptions_;
    return;
  }
  maskWatch_ = maskedOnly;

  const bool toThread = (excReturn & 8u) != 0;
  const bool toPsp = (excReturn & 4u) != 0;
  const bool fpFrame = (excReturn & 0x10u) == 0;
  // Thread mode requires that no handler is left active, handler mode that one is. Returning with
  // 0xFFFFFFF9 while an outer handler is still active stops here.
  if (toThread != active_.empty()) {
    fault("exception return to the wrong mode", excReturn, lastBlockLast_);
    return;
  }
  // Handlers run on the main stack, so SP is the main stack pointer at this point.
  const std::uint32_t sp = toPsp ? r(UC_ARM_REG_PSP) : r(UC_ARM_REG_SP);
  const std::uint32_t frameSize = fpFrame ? 0x68 : 0x20;
  if (!chip_.sram().contains(sp, frameSize)) {
    fault("exception return: frame outside SRAM", sp, lastBlockLast_);
    return;
  }
  const int saved[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (unsigned i = 0; i < 6; ++i) w(saved[i], readWord(sp + 4 * i));
  const std::uint32_t pc = readWord(sp + 24);
  const std::uint32_t xpsr = readWord(sp + 28);
  SystemControlSpace& scs = chip_.scs();
  // LSPACT still set means the frame's floating-point area was never filled; loading from it would
  // replace live registers with stale memory.
  if (fpFrame && (scs.fpccr() & SystemControlSpace::kFpccrLspact)) {
    // The handler never used the FPU: the registers still hold the state.
    scs.setFpccr(scs.fpccr() & ~SystemControlSpace::kFpccrLspact);
  } else if (fpFrame) {
    for (unsigned i = 0; i < 16; ++i) w(UC_ARM_REG_S0 + static_cast<int>(i), readWord(sp + 32 + 4 * i));
    w(UC_ARM_REG_FPSCR, readWord(sp + 96));
  }
  // Bit 9 of the stacked xPSR says entry skipped a word for alignment. It is a frame marker, not
  // processor state, so it is masked off before xPSR is restored.
  const std::uint32_t newSp = sp + frameSize + ((xpsr & 0x200u) ? 4u : 0u);
  writeXpsr(xpsr & ~0x200u);
  std::uint32_t control = r(UC_ARM_REG_CONTROL) & ~(kControlSpsel | kControlFpca);
  if (fpFrame) control |= kControlFpca;
  if (toPsp) {
    control |= kControlSpsel;
    w(UC_ARM_REG_CONTROL, control);
    w(UC_ARM_REG_PSP, newSp);
  } else {
    // CONTROL comes first because it selects the stack that SP names.
    w(UC_ARM_REG_CONTROL, control);
    w(UC_ARM_REG_SP, newSp);
  }
  w(UC_ARM_REG_PC, pc & ~1u);
  charge(kReturnCycles, 0);
}

std::uint32_t IsaCore::lazyReadyBits(bool handlerMode, std::uint32_t control) const {
  std::uint32_t bits = 0;
  if (!handlerMode) bits |= SystemControlSpace::kFpccrThread;
  if (!handlerMode && (control & 1u)) bits |= SystemControlSpace::kFpccrUser;  // CONTROL.nPRIV
  // Which faults could pre-empt the code that was running, were its FP
  // state to be written out later.
  const int prio = executionPriority(true);
  const SystemControlSpace& scs = chip_.scs();
  if (prio > -1) bits |= SystemControlSpace::kFpccrHfRdy;
  // Exception 4 is MemManage, and bit 16 of SHCSR enables it. A fault counts as ready when it is
  // enabled and its group is more urgent than the running priority.
  if ((scs.shcsr() & (1u << 16)) && scs.groupPriority(exceptionPriority(4)) < prio) {
    bits |= SystemControlSpace::kFpccrMmRdy;
  }
  if ((scs.shcsr() & kShcsrBusFaultEna) && scs.groupPriority(exceptionPriority(kBusFault)) < prio) {
    bits |= SystemControlSpace::kFpccrBfRdy;
  }
  return bits;
}

// Fills the area enterException() reserved: FPCAR points 32 bytes into the frame, S0-S15 go there
// and FPSCR 64 bytes further. Clearing LSPACT makes a second call do nothing and tells
// exceptionReturn() to load the registers from the frame.
void IsaCore::floatingPointUse() {
  SystemControlSpace& scs = chip_.scs();
  if (scs.fpccr() & SystemControlSpace::kFpccrLspact) {
    const std::uint32_t at = scs.fpcar();
    for (unsigned i = 0; i < 16; ++i) writeWord(at + 4 * i, r(UC_ARM_REG_S0 + static_cast<int>(i)));
    writeWord(at + 64, r(UC_ARM_REG_FPSCR));
    scs.setFpccr(scs.fpccr() & ~SystemControlSpace::kFpccrLspact);
  }
}

// Chooses between stopping the board and letting a handler run, but enters nothing: it leaves the
// kind and addresses for takeUsageFault(). A breakpoint gets no handler and stops the board.
void IsaCore::usageFault(Usage kind, std::uint32_t pc, std::uint32_t address) {
  std::string what;
  switch (kind) {
    case Usage::Undefined: what = "undefined instruction"; break;
    case Usage::Float: what = "floating-point instruction while CPACR leaves the FPU off"; break;
    case Usage::InvalidState: what = "invalid state: branch to an address without the Thumb bit"; break;
    case Usage::Unaligned: what = "unaligned multiple load/store"; break;
    case Usage::Breakpoint: what = "breakpoint"; break;
    case Usage::DivideByZero: what = "division by zero with CCR.DIV_0_TRP set"; break;
    case Usage::UnalignedTrap: what = "unaligned access with CCR.UNALIGN_TRP set"; break;
    case Usage::None: return;
  }
  const bool usageEnabled = (chip_.scs().shcsr() & kShcsrUsgFaultEna) != 0;
  unsigned handler = 0;
  if (kind != Usage::Breakpoint) {
    if (usageEnabled && handlerInstalled(kUsageFault)) {
      handler = kUsageFault;
    } else if (handlerInstalled(kHardFault)) {
      handler = kHardFault;
    }
  }
  // A handler that cannot pre-empt the running code would never start. With FAULTMASK set the
  // running priority is -1, HardFault's own, so the board stops with the message.
  const bool lockup = handler != 0 && exceptionPriority(handler) >= executionPriority(true);
  if (handler == 0 || lockup) {
    fault(what, address, pc);
    return;
  }
  usage_ = kind;
  usagePc_ = pc;
  usageAddress_ = address;
}

// SVC: its handler when its priority lets it in, else a HardFault.
void IsaCore::takeSvc() {
  const std::uint32_t next = r(UC_ARM_REG_PC);  // the engine reports the address past the svc
  if (exceptionPriority(kSvCall) < executionPriority(true)) {
    enterException(kSvCall, next);
  } else if (handlerInstalled(kHardFault) && executionPriority(true) > -1) {
    // The svc is two bytes long. For one at 0x400, SVCall returns to 0x402, past it, while the
    // HardFault frame points at 0x400, the instruction that failed.
    enterException(kHardFault, next - 2);
  } else {
    fault("SVC while its priority is masked", next - 2, next - 2);
  }
}

unsigned IsaCore::configurableFaultTarget(unsigned fault, std::uint32_t enableBit) const {
  const int running = executionPriority(true);
  if ((chip_.scs().shcsr() & enableBit) && handlerInstalled(fault) &&
      chip_.scs().groupPriority(exceptionPriority(fault)) < running) {
    return fault;
  }
  // Escalation: a disabled, missing or masked handler passes the fault to HardFault, unless code
  // at that level is already running.
  if (handlerInstalled(kHardFault) && exceptionPriority(kHardFault) < running) return kHardFault;
  return 0;
}

// A bus error met by an access: true when a handler will take it (the
// caller stops the engine), false when the board stops with `what`.
bool IsaCore::busError(const std::string& what, std::uint32_t address, std::uint32_t pc, bool store) {
  // The first error stands; another one met before the slice ends is not recorded.
  if (fault_ || busFault_) return false;
  if (configurableFaultTarget(kBusFault, kShcsrBusFaultEna) == 0) {
    fault_ = what;
    return false;
  }
  busFault_ = PendingBusFault{pc, address, store, what};
  stopSoon_ = true;
  return true;
}

// A data access the chip answers with a bus error: a load is precise and
// leaves its address in BFAR; a store is buffered, so imprecise.
void IsaCore::takeBusFault() {
  // Copied, because the pending entry is emptied before its fields are used.
  const PendingBusFault f = *busFault_;
  busFault_.reset();
  // Looked up again, as priorities or enables may have changed since busError() accepted the
  // fault.
  const unsigned target = configurableFaultTarget(kBusFault, kShcsrBusFaultEna);
  if (target == 0) {
    fault_ = f.what;
    return;
  }
  chip_.scs().recordFault(f.store ? kCfsrImpreciseErr : (kCfsrPreciseErr | kCfsrBfarValid),
                          target == kHardFault ? kHfsrForced : 0u,
                          f.store ? std::nullopt : std::optional<std::uint32_t>(f.address));
  enterException(target, f.pc);
}

// Sets the CFSR bit of the cause; both unaligned kinds share one. FORCED in HFSR shows a usage
// fault that escalated to HardFault.
void IsaCore::recordUsageFault(Usage kind, unsigned handler) {
  std::uint32_t bits = 0;
  switch (kind) {
    case Usage::Undefined: bits = kCfsrUndefInstr; break;
    case Usage::InvalidState: bits = kCfsrInvState; break;
    case Usage::Float: bits = kCfsrNoCp; break;
    case Usage::Unaligned:
    case Usage::UnalignedTrap: bits = kCfsrUnaligned; break;
    case Usage::DivideByZero: bits = kCfsrDivByZero; break;
    default: break;
  }
  chip_.scs().recordFault(bits, handler == kHardFault ? kHfsrForced : 0u, std::nullopt);
}

// Falls back to HardFault without checking for its handler, so it relies on usageFault() having
// found one.
unsigned IsaCore::faultHandler() const {
  const bool usageEnabled = (chip_.scs().shcsr() & kShcsrUsgFaultEna) != 0;
  return usageEnabled && handlerInstalled(kUsageFault) ? kUsageFault : kHardFault;
}

// A usage fault the program's handler takes (usageFault found one).
void IsaCore::takeUsageFault() {
  const Usage kind = usage_;
  // Cleared before anything runs, so that a kind found set after the partial run below is a new
  // fault.
  usage_ = Usage::None;
  if (kind == Usage::DivideByZero || kind == Usage::UnalignedTrap) {
    // Found by the instruction hook, which stopped the engine before it.
    undoTrappedInstruction();
    recordUsageFault(kind, faultHandler());
    enterException(faultHandler(), usagePc_);
    return;
  }
  if (kind == Usage::Float || kind == Usage::Unaligned) {
    // Found before its block ran: the block's earlier instructions run first.
    const std::uint32_t from = r(UC_ARM_REG_PC);
    // When the faulting instruction is the first to run, the two addresses are equal and nothing
    // needs running. The 4096 limit keeps the run to a short stretch straight ahead.
    if (usagePc_ > from && usagePc_ - from < 4096) {
      // Up to the faulting instruction, with it as the run's exit. The code
      // there was translated without that exit: translate it again.
      std::uint64_t exit = usagePc_;
      uc_ctl_set_exits(uc_, &exit, 1);
      // The extra 4 bytes take in the faulting instruction itself, which is at most that long.
      uc_ctl_remove_cache(uc_, from, usagePc_ + 4);
      stepping_ = true;
      // While this is set, a flash change puts off dropping translated code until the engine is
      // out.
      inEmu_ = true;
      uc_emu_start(uc_, from | 1u, kNoReturn, 0, 0);
      inEmu_ = false;
      stepping_ = false;
      // Takes the exit away again, since normal runs have no end address.
      uc_ctl_set_exits(uc_, nullptr, 0);
      // Something else stopped it first (a CCR trap on the way among them).
      if (usage_ != Usage::None || r(UC_ARM_REG_PC) != usagePc_) return;
    }
    recordUsageFault(kind, faultHandler());
    enterException(faultHandler(), usagePc_);
    return;
  }
  // Met by the engine (undefined, invalid state): a handler, or a model fault.
  usageFault(kind, usagePc_, usageAddress_);
  // The call above sets usage_ again just when a handler can take the fault; otherwise it has
  // recorded the fault that stops the board.
  if (usage_ != Usage::None) {
    usage_ = Usage::None;
    recordUsageFault(kind, faultHandler());
    // For an invalid state the stacked address is usageAddress_; for an undefined instruction it
    // is the instruction's own.
    enterException(faultHandler(), kind == Usage::InvalidState ? usageAddress_ : usagePc_);
  }
}

}  // namespace bench

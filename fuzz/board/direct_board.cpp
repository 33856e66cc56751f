/*
 * Runs firmware on the calling thread against a chip model, paying for each register access in
 * virtual time. The Hw functions that need a board find it through current(), so they work only
 * while run() is active on that thread. Reads, writes and delays go through spend() first, which
 * charges the access budget and moves the timeline before the chip is touched. Throwing
 * LeaveFirmware from any depth unwinds to run(), which ends the run normally.
 */
#include "direct_board.h"

#include <cstdio>
#include <cstdlib>

#include "chip/scs.h"
#include "hw/hw_core.h"
#include "hw/hw_reg.h"

namespace fuzz {

namespace {

thread_local DirectBoard* t_board = nullptr;

constexpr std::uint64_t kAccessCycles = 4;
// Reads of one register in a row after which the firmware is taken to poll
// it: time moves to the next event at once, as a fuzz run needs no more.
constexpr unsigned kPollReads = 8;

}  // namespace

// A reset request throws, so firmware that resets the chip unwinds to run() and never continues
// past the request.
DirectBoard::DirectBoard() {
  chip_.scs().onResetRequest([] { throw LeaveFirmware{"system reset requested"}; });
}

DirectBoard::~DirectBoard() = default;

DirectBoard& DirectBoard::current() {
  if (t_board == nullptr) {
    Broken("firmware ran outside DirectBoard::run");
  }
  return *t_board;
}

void DirectBoard::run(const std::function<void()>& code) {
  // The previous board is put back on both ways out, so a run on a second board may nest inside
  // this one. The budget starts afresh here, while virtual time, the stack pointer and the
  // interrupt mask carry over from earlier runs.
  outer_ = t_board;
  t_board = this;
  accesses_ = 0;
  try {
    code();
  } catch (const LeaveFirmware&) {
  } catch (...) {
    t_board = outer_;
    throw;
  }
  t_board = outer_;
}

void DirectBoard::advanceTo(bench::Picos when) { chip_.timeline().advanceTo(when); }

void DirectBoard::spend(std::uint64_t cycles) {
  // With a budget of N, access N+1 throws before time moves. A delay counts as one access, however
  // long it is.
  if (++accesses_ > budget_) {
    throw LeaveFirmware{"access budget spent"};
  }
  bench::Timeline& tl = chip_.timeline();
  tl.advanceTo(tl.now() + chip_.cycles(cycles));
}

std::uint32_t DirectBoard::read(std::uint32_t address, unsigned size) {
  spend(kAccessCycles);
  // The first read of a new address gives 0, so the ninth in a row reaches 8 and jumps. The chip
  // is read after the jump, so the firmware sees what the event changed.
  sameReads_ = address == lastRead_ ? sameReads_ + 1 : 0;
  lastRead_ = address;
  if (sameReads_ >= kPollReads) {
    bench::Timeline& tl = chip_.timeline();
    if (const auto next = tl.nextEventTime()) {
      tl.advanceTo(*next);
    }
    sameReads_ = 0;
  }
  return chip_.read(address, size);
}

void DirectBoard::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  spend(kAccessCycles);
  sameReads_ = 0;
  chip_.write(address, value, size);
  if (onWrite_) {
    onWrite_(address, value);
  }
}

void DirectBoard::delay(std::uint32_t count) {
  // Three cycles a pass: a count of 10 costs 30 cycles. Zero stands for 2^32 passes, as in a loop
  // that decrements before it tests, hence the 64-bit product.
  spend(3 * static_cast<std::uint64_t>(count == 0 ? 1ULL << 32 : count));
  if (onDelay_) {
    onDelay_();
  }
}

// Returns the previous state, 1 if interrupts were already masked, so callers can restore it.
std::uint32_t DirectBoard::setMask(bool masked) {
  const bool was = masked_;
  masked_ = masked;
  return was ? 1 : 0;
}

void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

}  // namespace fuzz

// The host form of the register seam, on the board of the calling thread.
uint32_t HwSeamRead(uint32_t ui32Address, uint32_t ui32Size) {
  return fuzz::DirectBoard::current().read(ui32Address, ui32Size);
}

void HwSeamWrite(uint32_t ui32Address, uint32_t ui32Value, uint32_t ui32Size) {
  fuzz::DirectBoard::current().write(ui32Address, ui32Value, ui32Size);
}

// Control never moves to other code here: the harness ends the run instead.
void HwCallAddress(uint32_t) { throw fuzz::LeaveFirmware{"call through an address"}; }

void HwBranchAddress(uint32_t) { throw fuzz::LeaveFirmware{"branch to an address"}; }

void HwSetStackPointer(uint32_t ui32Value) { fuzz::DirectBoard::current().setStackPointer(ui32Value); }

uint32_t HwGetStackPointer(void) { return fuzz::DirectBoard::current().stackPointer(); }

uint32_t HwIntMasterDisable(void) { return fuzz::DirectBoard::current().setMask(true); }

uint32_t HwIntMasterEnable(void) { return fuzz::DirectBoard::current().setMask(false); }

void HwDelayLoop(uint32_t ui32Count) { fuzz::DirectBoard::current().delay(ui32Count); }

void *HwFunctionAt(uint32_t ui32Address) { return fuzz::DirectBoard::current().chip().code().function(ui32Address); }

uint32_t HwCodeAddress(tHwHandler pfnHandler) {
  return fuzz::DirectBoard::current().chip().code().addressOf(pfnHandler, "handler");
}

const void *HwMemoryAt(uint32_t ui32Address, uint32_t ui32Length) {
  bench::Tm4c123& chip = fuzz::DirectBoard::current().chip();
  if (chip.flash().contains(ui32Address, ui32Length)) {
    return chip.flash().at(ui32Address);
  }
  if (chip.sram().contains(ui32Address, ui32Length)) {
    return chip.sram().at(ui32Address);
  }
  bench::throwModelFault("memory range asked for is not flash or SRAM", ui32Address);
}

uint32_t HwRamVectorTable(void) { return bench::Sram::kBase; }

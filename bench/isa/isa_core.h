// The processor of an IsaBoard: a Unicorn Cortex-M4 over the chip model's
// memory, with the cycle count, exception entry and return, interrupt
// priorities, WFI and the fast-forward of idle loops.
#ifndef BENCH_ISA_ISA_CORE_H
#define BENCH_ISA_ISA_CORE_H

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "block_cache.h"
#include "counter_loop.h"
#include "flash_prefetch.h"
#include "chip/tm4c123.h"
#include "idle_watch.h"

struct uc_struct;

namespace bench {

struct MemoryAccess;

class IsaCore {
 public:
  explicit IsaCore(Tm4c123& chip);
  ~IsaCore();
  IsaCore(const IsaCore&) = delete;
  IsaCore& operator=(const IsaCore&) = delete;

  static constexpr std::uint32_t kRomCodeBase = 0x01004000;
  static constexpr std::uint32_t kRomCodeEnd = 0x01010000;

  void loadRom(const std::string& path);
  bool romLoaded() const { return romLoaded_; }
  void setMissingRom(const std::string& path) { missingRom_ = path; }

  void powerOn();
  void powerOff();
  bool poweredOn() const { return powered_; }

  // Runs until `until`, `done` held, yieldSoon or a halt; returns whether
  // `done` held. Rethrows what the program met.
  bool run(Picos until, const std::function<bool()>* done);
  void yieldSoon();

  std::optional<std::string> halted() const { return halted_; }
  std::uint64_t instructions() const { return instructions_; }
  std::uint64_t cycles() const { return cycles_; }
  std::uint32_t lowestSp() const { return lowestSp_; }
  std::uint32_t reg(unsigned n) const;
  // r0-r12, SP, LR and xPSR, as the idle watch compares them.
  void readState(IdleWatch::State& out) const;
  // The time before which, as it stands between runs, the board certainly
  // does nothing another board or the bus could see: no frame asked for, no
  // mode switch. Past now() while the processor sleeps, has stopped, or
  // idles in a loop only an interrupt or its own end leaves (a delay count,
  // `b .`, a confirmed loop that reads no peripheral and stores nothing);
  // never past the chip's next event, which may raise an interrupt.
  Picos quietUntil() const;
  std::uint64_t exceptionsTaken() const { return exceptions_; }
  std::uint64_t skippedInstructions() const { return skipped_; }
  void setFastForward(bool on) { fastForward_ = on; }

 private:
  struct Active {
    unsigned exception;
    int priority;
  };
  enum class Usage { None, Undefined, Float, InvalidState, Unaligned, Breakpoint, DivideByZero, UnalignedTrap };

  static void blockHook(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void interruptHook(uc_struct* uc, std::uint32_t intno, void* self);
  static bool invalidHook(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value,
                          void* self);
  static void instructionHook(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static std::uint64_t mmioRead(uc_struct* uc, std::uint64_t offset, unsigned size, void* self);
  static void mmioWrite(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);

  // A flag the block hook must see before it runs a block: each is a bit of
  // one byte, so that the hook's common path tests them all at once.
  class HookFlag {
   public:
    HookFlag(std::uint8_t& word, std::uint8_t bit) : word_(&word), bit_(bit) {}
    HookFlag(const HookFlag&) = delete;
    HookFlag& operator=(const HookFlag& other) { return *this = static_cast<bool>(other); }
    HookFlag& operator=(bool on) {
      *word_ = static_cast<std::uint8_t>(on ? *word_ | bit_ : *word_ & ~bit_);
      return *this;
    }
    operator bool() const { return (*word_ & bit_) != 0; }

   private:
    std::uint8_t* word_;
    std::uint8_t bit_;
  };
  // A value whose being set (a fault's message, an exception) the block
  // hook must see: its bit of the same byte follows it.
  template <typename T>
  class HookValue {
   public:
    HookValue(std::uint8_t& word, std::uint8_t bit) : word_(&word), bit_(bit) {}
    HookValue(const HookValue&) = delete;
    HookValue& operator=(const HookValue&) = delete;
    template <typename U>
    HookValue& operator=(U&& value) {
      value_ = std::forward<U>(value);
      follow();
      return *this;
    }
    void reset() {
      value_ = T();
      follow();
    }
    explicit operator bool() const { return static_cast<bool>(value_); }
    operator const T&() const { return value_; }
    decltype(auto) operator*() const { return *value_; }

   private:
    void follow() { *word_ = static_cast<std::uint8_t>(value_ ? *word_ | bit_ : *word_ & ~bit_); }
    T value_{};
    std::uint8_t* word_;
    std::uint8_t bit_;
  };

  void onBlock(std::uint32_t address, std::uint32_t size);
  void blockOfPage(std::uint32_t address, std::uint32_t size, const BlockInfo& b);
  // A block outside the hot page: the page becomes hot if it may.
  [[gnu::noinline]] void otherPage(std::uint32_t address, std::uint32_t size);
  // The hook's full path: every case the common one leaves out.
  [[gnu::noinline]] void fullBlock(std::uint32_t address, std::uint32_t size);
  // The hook's common path for a block known as it is.
  void knownBlock(std::uint32_t address, std::uint32_t size, const BlockInfo& b);
  // The fast-forward of idle loops at a block about to run.
  void watchBlock(std::uint32_t address, std::uint32_t size, const BlockInfo& b);
  // watchBlock, then the rest of the hook's common path.
  [[gnu::noinline]] void watchedBlock(std::uint32_t address, std::uint32_t size, const BlockInfo& b);
  // The block starts past the slice's end: the run stops before it.
  [[gnu::noinline]] void stopAtBlock();
  // Charges a block that runs, and notes it as the last one.
  void ranBlock(std::uint32_t address, const BlockInfo& b);
  // CCR.DIV_0_TRP and UNALIGN_TRP: an instruction hook, there only while
  // either is set, finds the instruction that traps before it runs.
  void applyTraps();
  void onInstruction(std::uint32_t address);
  std::uint8_t advanceItState(std::uint16_t first);  // the state the instruction runs in
  bool undoable(const MemoryAccess& access) const;
  void keepStored(const MemoryAccess& access);
  void untrappableInItBlock(std::uint32_t address);
  void followTrappedItBlock(std::uint32_t address);
  void undoTrappedInstruction();
  void onInterrupt(std::uint32_t intno);
  bool onInvalid(int type, std::uint32_t address);
  std::uint32_t onRead(std::uint32_t address, unsigned size);
  void onWrite(std::uint32_t address, std::uint32_t value, unsigned size);
  void afterAccess();
  void storeError(std::uint32_t address, bool store);
  std::uint32_t faultingPc(std::uint32_t address, bool store) const;

  void setUp();
  void dropFlashCode();
  BlockInfo& lookup(std::uint32_t address, std::uint32_t size);
  // The page of blocks the hook's common path reads without a call: the
  // last one the hook met that needs no test of its own (not SRAM's, not
  // the loader's entry's, not ROM's with no image loaded). Flash's first
  // page when none is: every table's pages stay until the table is cleared.
  void makeHot(std::uint32_t base, BlockInfo* blocks);
  void forgetHotPage();
  [[gnu::noinline]] void analyse(BlockInfo& b, std::uint32_t address, std::uint32_t size, bool sram);
  const std::uint8_t* codeAt(std::uint32_t address) const;
  static const std::uint8_t* codeForWatch(const void* core, std::uint32_t address);
  bool checkBlock(std::uint32_t address, const BlockInfo& b);
  void skipDelay(const BlockInfo& b);
  void skipSpin(const BlockInfo& b);
  void skipLoop(const IdleWatch::Loop& loop);
  // After a skip of a loop that reads no peripheral and stores nothing:
  // where its loads read and what they read, for idleUntil.
  void noteQuietLoop(std::uint32_t head);
  bool passReadsOnlyMemory(const std::vector<IdleWatch::Block>& pass, const IdleWatch::State& regs);
  void recordQuietBlock(std::uint32_t address);
  bool quietLoopHolds(std::uint32_t pc) const;
  bool quietLoadsAsNoted() const;
  void charge(std::uint64_t cycles, std::uint64_t insns);
  // Flash's wait states follow the clock: a change rewrites the blocks'
  // cycles, so the block hook charges them as they are.
  void followClock(std::uint32_t hz) {
    if (flashWaitsAt(hz) != flashWaits_) switchFlashWaits();
  }
  void switchFlashWaits();
  [[gnu::noinline]] void noteSp(std::int32_t offset);

  // quietUntil() for a processor that runs: how long the code at PC
  // certainly goes on by itself, as a time (now() when unknown).
  Picos idleUntil() const;
  void slice();
  void afterSlice();
  // Into WFI or WFE, under SCR.SLEEPDEEP's gating, and out again on
  // run-mode gating.
  void fallAsleep();
  void wakeUp();
  void syncTime();
  void computeBudget();
  Picos toPicos(std::uint64_t cycles);
  void eventsOnly(Picos until, const std::function<bool()>* done, bool& held);

  int executionPriority(bool withMasks) const;
  int exceptionPriority(unsigned exception) const;
  // The exception that pre-empts now, 0 for none.
  unsigned preemptingInterrupt(bool& maskedOnly) const;
  bool takeInterrupt();
  void takeSvc();
  void takeUsageFault();
  unsigned faultHandler() const;
  void recordUsageFault(Usage kind, unsigned handler);
  // The handler a configurable fault goes to: its own when enabled,
  // installed and able to pre-empt, else HardFault when that can run, else
  // none (the board stops with the fault's message).
  unsigned configurableFaultTarget(unsigned fault, std::uint32_t enableBit) const;
  bool busError(const std::string& what, std::uint32_t address, std::uint32_t pc, bool store);
  void takeBusFault();
  void enterException(unsigned exception, std::uint32_t returnAddress);
  void exceptionReturn();
  // Lazy floating-point stacking: the state an exception frame left room
  // for, written out when the handler first uses the FPU.
  void floatingPointUse();
  std::uint32_t lazyReadyBits(bool handlerMode, std::uint32_t control) const;
  void usageFault(Usage kind, std::uint32_t pc, std::uint32_t address);
  bool handlerInstalled(unsigned exception) const;
  std::uint32_t vectorOf(unsigned exception) const;
  void resetProcessor();
  void fault(const std::string& what, std::uint32_t address, std::uint32_t pc);
  [[noreturn]] void raise();

  std::uint32_t readWord(std::uint32_t address) const;
  void writeWord(std::uint32_t address, std::uint32_t value);
  std::uint32_t r(int id) const;
  void w(int id, std::uint32_t value);
  void writeXpsr(std::uint32_t value);

  struct MmioRegion {
    IsaCore* core;
    std::uint32_t base;
  };

  Tm4c123& chip_;
  uc_struct* uc_ = nullptr;
  std::vector<std::uint8_t> rom_;
  bool romLoaded_ = false;
  std::string missingRom_;
  std::uint32_t loaderEntry_;

  BlockTable flashBlocks_;
  BlockTable sramBlocks_;
  BlockTable romBlocks_;
  std::vector<std::uint8_t> sramShadow_;
  // The chip's SRAM, which the engine maps: it never moves.
  const std::uint8_t* sramCode_;
  // See makeHot: hotBlocks_ holds the blocks from hotBase_ on.
  std::uint32_t hotBase_ = 0;
  BlockInfo* hotBlocks_ = nullptr;

  // Run state.
  bool powered_ = false;
  bool inEmu_ = false;
  bool fastForward_ = true;
  std::optional<std::string> halted_;
  Picos until_ = 0;
  const std::function<bool()>* done_ = nullptr;
  bool doneHeld_ = false;
  bool yield_ = false;

  // What sends the block hook down its full path: the bits of its
  // HookFlags and HookValues.
  std::uint8_t attention_ = 0;
  enum : std::uint8_t {
    kStopSoonBit = 1,
    kSteppingBit = 2,
    kMaskWatchBit = 4,
    kSampleSpBit = 8,
    kQuietRecordingBit = 16,
    kFaultBit = 32,
    kErrorBit = 64,
  };
  // Why the present slice stops.
  HookFlag stopSoon_{attention_, kStopSoonBit};
  HookFlag stepping_{attention_, kSteppingBit};
  bool excReturn_ = false;
  bool svc_ = false;
  bool resetRequested_ = false;
  ResetCause resetCause_ = ResetCause::Software;  // of the requested reset
  Usage usage_ = Usage::None;
  std::uint32_t usagePc_ = 0;
  std::uint32_t usageAddress_ = 0;
  HookValue<std::optional<std::string>> fault_{attention_, kFaultBit};
  HookValue<std::exception_ptr> error_{attention_, kErrorBit};
  // Flash changed since its translated code was last dropped. Dropping
  // stops the engine and costs it its lookups, so it waits until the change
  // meets code that ran or a block first seen there (`flashStale_`): an
  // image arriving in flash no code runs from then costs nothing.
  std::uint32_t flashDirtyLo_ = 0xFFFFFFFF;
  std::uint32_t flashDirtyHi_ = 0;
  bool flashStale_ = false;

  // Time.
  std::uint64_t pending_ = 0;   // cycles run but not yet on the timeline
  std::uint64_t budget_ = 0;    // cycles from the timeline's now to the slice's end
  std::uint64_t picoRemainder_ = 0;
  std::uint32_t remainderHz_ = 0;
  std::uint64_t picosPerCycle_ = 0;  // at remainderHz_, when it divides a second evenly
  // What the budget was computed from: the timeline's change count and the
  // clock.
  std::uint64_t budgetEvents_ = 0;
  std::uint32_t budgetHz_ = 0;
  // The interrupt controller's change count at the last look after an
  // access.
  static constexpr std::uint64_t kNeverSeen = ~std::uint64_t{0};
  std::uint64_t interruptsSeen_ = kNeverSeen;

  // Processor state beside Unicorn's.
  std::vector<Active> active_;
  bool sleeping_ = false;
  HookFlag maskWatch_{attention_, kMaskWatchBit};
  HookFlag sampleSp_{attention_, kSampleSpBit};
  std::uint32_t lastBlock_ = 0;
  std::uint32_t lastBlockLast_ = 0;
  std::uint32_t prevBlockLast_ = 0;
  std::uint32_t lastBlockEnd_ = 0;
  std::uint16_t lastWait_ = 0;  // the last block's WFI or WFE flag
  // The event register WFE waits on: set by SEV and by exception entry and
  // return. A SEV counts from the start of its block: at worst a WFE after
  // it in the same block returns at once, which the architecture allows.
  bool event_ = false;

  // Statistics.
  std::uint64_t instructions_ = 0;
  std::uint64_t cycles_ = 0;
  std::uint64_t exceptions_ = 0;
  std::uint64_t skipped_ = 0;  // instructions accounted for without running them
  std::uint32_t lowestSp_ = 0xFFFFFFFF;

  IdleWatch watch_;
  CounterLoopCache counterLoops_;  // the watch's counter loops, decoded once
  // The loads of the quiet loop noted last: addresses and sizes for its
  // head and registers, and the bytes they read then.
  struct QuietLoad {
    std::uint32_t address;
    std::uint32_t bytes;
  };
  // The registers at the start of each block of its pass, taken as the
  // engine runs the pass after the skip: every pass is the same.
  bool quietKnown_ = false;
  HookFlag quietRecording_{attention_, kQuietRecordingBit};
  // The loop of quietHead_/quietRegs_/quietBlocks_ was looked at, and found
  // not quiet.
  bool quietAnalysed_ = false;
  bool quietRefused_ = false;
  std::uint32_t quietHead_ = 0;
  IdleWatch::State quietRegs_{};
  std::vector<IdleWatch::Block> quietBlocks_;
  std::vector<IdleWatch::State> quietBlockRegs_;
  std::vector<bool> quietRecorded_;
  std::vector<QuietLoad> quietLoads_;
  std::vector<std::uint8_t> quietBytes_;

  // Rarely touched, so after the run state the block hook reads.
  std::array<MmioRegion, 5> mmioRegions_{};
  // A bus error the program's handler takes: the access, its instruction
  // (the return address stacked) and the message should no handler run.
  struct PendingBusFault {
    std::uint32_t pc;
    std::uint32_t address;
    bool store;
    std::string what;
  };
  std::optional<PendingBusFault> busFault_;

  // CCR traps: the bits the hook serves, the hook, the IT state it follows,
  // and, for a trap inside an IT block (which the engine runs whole), the
  // state before the trapped instruction and the SRAM it and the rest of
  // the block overwrote.
  std::uint32_t trapBits_ = 0;
  std::size_t trapHook_ = 0;
  std::uint8_t itState_ = 0;
  struct TrapUndo {
    struct Store {
      std::uint32_t address;
      std::vector<std::uint8_t> bytes;
    };
    IdleWatch::State regs;  // r0-r12, SP, LR, xPSR
    std::uint32_t itBits;   // its ITSTATE, placed as in xPSR
    std::vector<Store> stores;
  };
  std::optional<TrapUndo> trapUndo_;
  // Whether flash has wait states (above 40 MHz), and so the blocks' cycles
  // their flashWait: followed from the clock at reset, at each run's start
  // and at each system control write, never per block.
  bool flashWaits_ = false;
};

}  // namespace bench

#endif  // BENCH_ISA_ISA_CORE_H

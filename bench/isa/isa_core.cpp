#include "isa_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "chip/block_map.h"
#include "chip/peripheral.h"
#include "chip/rom_table.h"
#include "chip/scs.h"
#include "counter_loop.h"
#include "engine_buffer.h"
#include "imagefile/elf.h"
#include "isa_internal.h"
#include "thumb_address.h"

namespace bench {

using namespace isa;

namespace {

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("instruction-level processor: ") + what + ": " + uc_strerror(err));
  }
}

void readIdleState(void* context, IdleWatch::State& out);

}  // namespace

IsaCore::IsaCore(Tm4c123& chip)
    : chip_(chip),
      rom_(kRomCodeEnd - kRomCodeBase, 0xFF),
      loaderEntry_(RomTable::slotCodeAddress(RomTable::kUartTable, RomTable::kUpdateUartSlot) & ~1u),
      flashBlocks_(FlashMemory::kBase, FlashMemory::kSize),
      sramBlocks_(kSramBase, Sram::kSize),
      romBlocks_(kRomCodeBase, kRomCodeEnd - kRomCodeBase),
      sramShadow_(Sram::kSize, 0),
      watch_(chip.sram().at(kSramBase), kSramBase, Sram::kSize, &readIdleState, &codeForWatch, this) {
  setUp();
}

IsaCore::~IsaCore() {
  chip_.flash().onChange(nullptr);
  chip_.scs().onResetRequest(nullptr);
  chip_.onResetRequest(nullptr);
  if (uc_ != nullptr) {
    uc_close(uc_);
  }
}

namespace {
void readIdleState(void* context, IdleWatch::State& out) {
  static_cast<IsaCore*>(context)->readState(out);
}
}  // namespace

void IsaCore::setUp() {
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "cpu model");
  sizeEngineBuffer(uc_);
  // Runs end by uc_emu_stop or an instruction count, never at an address.
  // With an exit address the engine drops the code translated there at the
  // end of every run, which costs more than many blocks of the program.
  check(uc_ctl_exits_enable(uc_), "exits");
  check(uc_mem_map_ptr(uc_, FlashMemory::kBase, FlashMemory::kSize, UC_PROT_READ | UC_PROT_EXEC,
                       chip_.flash().at(FlashMemory::kBase)),
        "map flash");
  check(uc_mem_map_ptr(uc_, kSramBase, Sram::kSize, UC_PROT_ALL, chip_.sram().at(kSramBase)), "map SRAM");
  // The ROM's code region holds erased words until a ROM image is loaded.
  check(uc_mem_map_ptr(uc_, kRomCodeBase, kRomCodeEnd - kRomCodeBase, UC_PROT_READ | UC_PROT_EXEC, rom_.data()),
        "map ROM");
  const std::uint32_t bases[5] = {kRomTableBase, kApbBase, kScsBase, Tm4c123::kBitBandSram,
                                  Tm4c123::kBitBandPeripheral};
  const std::uint32_t sizes[5] = {kRomTableSize, kApbSize, kScsSize, Tm4c123::kBitBandSramSize,
                                  Tm4c123::kBitBandPeripheralSize};
  for (unsigned i = 0; i < 5; ++i) {
    mmioRegions_[i] = MmioRegion{this, bases[i]};
    check(uc_mmio_map(uc_, bases[i], sizes[i], reinterpret_cast<uc_cb_mmio_read_t>(&IsaCore::mmioRead),
                      &mmioRegions_[i], reinterpret_cast<uc_cb_mmio_write_t>(&IsaCore::mmioWrite),
                      &mmioRegions_[i]),
          "map the peripheral space");
  }
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&IsaCore::blockHook), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&IsaCore::interruptHook), this, 1, 0),
        "interrupt hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&IsaCore::invalidHook), this, 1, 0),
        "memory fault hook");

  chip_.flash().onChange([this](std::uint32_t address, std::uint32_t length) {
    flashDirtyLo_ = std::min(flashDirtyLo_, address);
    flashDirtyHi_ = std::max(flashDirtyHi_, address + length);
    if (!flashBlocks_.overlaps(address, length)) return;
    flashStale_ = true;
    if (inEmu_) {
      stopSoon_ = true;  // the stale code goes once the engine is out
    } else {
      dropFlashCode();
    }
  });
  chip_.scs().onResetRequest([this] {
    resetRequested_ = true;
    resetCause_ = ResetCause::Software;
    stopSoon_ = true;
  });
  chip_.onResetRequest([this](ResetCause cause) {
    resetRequested_ = true;
    resetCause_ = cause;
    stopSoon_ = true;
  });
}

void IsaCore::dropFlashCode() {
  if (!flashStale_) return;
  flashStale_ = false;
  if (flashDirtyLo_ >= flashDirtyHi_) return;
  uc_ctl_remove_cache(uc_, flashDirtyLo_, flashDirtyHi_);
  flashBlocks_.invalidate(flashDirtyLo_, flashDirtyHi_ - flashDirtyLo_);
  flashDirtyLo_ = 0xFFFFFFFF;
  flashDirtyHi_ = 0;
}

void IsaCore::loadRom(const std::string& path) {
  const imagefile::ElfContents image = imagefile::ReadElfFile(path);
  for (const imagefile::Chunk& seg : image.segments) {
    if (seg.piece.address < kRomCodeBase || seg.piece.address > kRomCodeEnd ||
        seg.bytes.size() > kRomCodeEnd - seg.piece.address) {
      throw std::runtime_error(path + ": segment at " + hex(seg.piece.address) + " lies outside the ROM's code region " +
                               hex(kRomCodeBase) + "-" + hex(kRomCodeEnd - 1));
    }
  }
  // The engine maps this very buffer: fill it in place.
  std::fill(rom_.begin(), rom_.end(), 0xFF);
  for (const imagefile::Chunk& seg : image.segments) {
    std::copy(seg.bytes.begin(), seg.bytes.end(), rom_.begin() + (seg.piece.address - kRomCodeBase));
  }
  romLoaded_ = true;
  missingRom_.clear();
  uc_ctl_remove_cache(uc_, kRomCodeBase, kRomCodeEnd);
  romBlocks_.clear();
}

// ---- registers and memory ----

std::uint32_t IsaCore::r(int id) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void IsaCore::w(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

void IsaCore::readState(IdleWatch::State& out) const {
  // One call for all sixteen: this runs at every pass of a loop under watch.
  static constexpr int kIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                                   UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                                   UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                   UC_ARM_REG_XPSR};
  void* values[16];
  for (unsigned i = 0; i < 16; ++i) values[i] = &out[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kIds), values, 16);
}

std::uint32_t IsaCore::reg(unsigned n) const {
  if (n <= 12) return r(UC_ARM_REG_R0 + static_cast<int>(n));
  switch (n) {
    case 13: return r(UC_ARM_REG_SP);
    case 14: return r(UC_ARM_REG_LR);
    case 15: return r(UC_ARM_REG_PC);
    case 16: return r(UC_ARM_REG_XPSR);
    default: throw std::out_of_range("no core register " + std::to_string(n));
  }
}

void IsaCore::writeXpsr(std::uint32_t value) {
  w(UC_ARM_REG_XPSR, value);
  // Writing APSR back makes the engine rebuild its cached flags.
  w(UC_ARM_REG_APSR, r(UC_ARM_REG_APSR));
}

std::uint32_t IsaCore::readWord(std::uint32_t address) const {
  if (chip_.flash().contains(address, 4)) return chip_.flash().word(address);
  if (chip_.sram().contains(address, 4)) return chip_.sram().word(address);
  if (address >= kRomCodeBase && address + 4 <= kRomCodeEnd && romLoaded_) {
    const std::uint8_t* p = &rom_[address - kRomCodeBase];
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
  }
  throwModelFault("processor: word read outside flash and SRAM", address);
}

void IsaCore::writeWord(std::uint32_t address, std::uint32_t value) {
  if (!chip_.sram().contains(address, 4)) {
    throwModelFault("processor: exception frame outside SRAM", address);
  }
  chip_.sram().write(address, value, 4);
}

const std::uint8_t* IsaCore::codeForWatch(const void* core, std::uint32_t address) {
  return static_cast<const IsaCore*>(core)->codeAt(address);
}

const std::uint8_t* IsaCore::codeAt(std::uint32_t address) const {
  if (address < kFlashEnd) return chip_.flash().at(address);
  if (address >= kSramBase && address < kSramEnd) return chip_.sram().at(address);
  if (address >= kRomCodeBase && address < kRomCodeEnd) return &rom_[address - kRomCodeBase];
  return nullptr;
}

// ---- power ----

void IsaCore::powerOn() {
  chip_.reset();
  halted_.reset();
  fault_.reset();
  error_ = nullptr;
  powered_ = true;
  instructions_ = 0;
  cycles_ = 0;
  exceptions_ = 0;
  skipped_ = 0;
  // SRAM survives, but what a test or an earlier program left there is new code.
  uc_ctl_remove_cache(uc_, kSramBase, kSramEnd);
  sramBlocks_.clear();
  flashStale_ = true;
  dropFlashCode();
  resetProcessor();
  lowestSp_ = r(UC_ARM_REG_SP);
}

void IsaCore::powerOff() {
  powered_ = false;
  sleeping_ = false;
  active_.clear();
  chip_.reset();
}

void IsaCore::resetProcessor() {
  for (int i = 0; i <= 12; ++i) w(UC_ARM_REG_R0 + i, 0);
  w(UC_ARM_REG_CONTROL, 0);
  w(UC_ARM_REG_PRIMASK, 0);
  w(UC_ARM_REG_BASEPRI, 0);
  w(UC_ARM_REG_FAULTMASK, 0);
  writeXpsr(0x01000000);
  const std::uint32_t sp = chip_.flash().word(0);
  const std::uint32_t pc = chip_.flash().word(4);
  w(UC_ARM_REG_MSP, sp & ~3u);
  w(UC_ARM_REG_SP, sp & ~3u);
  w(UC_ARM_REG_LR, 0xFFFFFFFF);
  w(UC_ARM_REG_PC, pc & ~1u);
  active_.clear();
  sleeping_ = false;
  event_ = false;
  maskWatch_ = false;
  followClock(chip_.systemClockHz());
  usage_ = Usage::None;
  trapUndo_.reset();
  excReturn_ = svc_ = resetRequested_ = false;
  watch_.reset();
  if ((pc & 1u) == 0) {
    fault_ = "reset vector " + hex(pc) + " is not a Thumb address (pc " + hex(pc) + ")";
  }
}

// ---- time ----

namespace {
// Below these the products of the time conversions fit in 64 bits with room
// for the remainder and the rounding: cycles * 10^12 + hz, and span * hz +
// 10^12, with hz below 2^32.
constexpr std::uint64_t kNarrowCycles = (~std::uint64_t{0} - (std::uint64_t{1} << 32)) / kPicosPerSecond;
constexpr Picos kNarrowSpan = (~std::uint64_t{0} - kPicosPerSecond) >> 32;
}  // namespace

Picos IsaCore::toPicos(std::uint64_t cycles) {
  const std::uint32_t hz = chip_.systemClockHz();
  if (hz != remainderHz_) {
    remainderHz_ = hz;
    picoRemainder_ = 0;
  }
  // Between accesses a few hundred cycles pass: 64 bits hold the product
  // then, and one 64-bit divide is far cheaper than a 128-bit one.
  if (cycles < kNarrowCycles) {
    const std::uint64_t total = cycles * kPicosPerSecond + picoRemainder_;
    picoRemainder_ = total % hz;
    return total / hz;
  }
  const unsigned __int128 total = static_cast<unsigned __int128>(cycles) * kPicosPerSecond + picoRemainder_;
  picoRemainder_ = static_cast<std::uint64_t>(total % hz);
  return static_cast<Picos>(total / hz);
}

void IsaCore::syncTime() {
  Timeline& tl = chip_.timeline();
  const Picos t = tl.now() + (pending_ ? toPicos(pending_) : 0);
  // The budget counts from the timeline's now: it moves on with it (the
  // same as computing it again while the events and the clock stay).
  budget_ = budget_ > pending_ ? budget_ - pending_ : 0;
  pending_ = 0;
  const auto next = tl.nextEventTime();
  if (next && *next <= t) {
    watch_.reset();  // an event may change what an idle loop sees
  }
  tl.advanceTo(t);
}

void IsaCore::computeBudget() {
  Timeline& tl = chip_.timeline();
  budgetEvents_ = tl.changes();
  budgetHz_ = chip_.systemClockHz();
  Picos limit = until_;
  if (const auto next = tl.nextEventTime()) limit = std::min(limit, *next);
  const Picos now = tl.now();
  if (limit <= now) {
    budget_ = 0;
    return;
  }
  const std::uint32_t hz = chip_.systemClockHz();
  // The first instruction boundary at or after the limit, less what the
  // clock's remainder already holds.
  const std::uint64_t have = hz == remainderHz_ ? picoRemainder_ : 0;
  const Picos span = limit - now;
  if (span < kNarrowSpan) {
    // Up to a few milliseconds ahead, as in every slice: 64 bits suffice.
    const std::uint64_t scaled = span * hz;
    const std::uint64_t need = scaled > have ? scaled - have : 0;
    budget_ = (need + kPicosPerSecond - 1) / kPicosPerSecond;
    return;
  }
  const unsigned __int128 scaled = static_cast<unsigned __int128>(span) * hz;
  const unsigned __int128 need = scaled > have ? scaled - have : 0;
  budget_ = static_cast<std::uint64_t>((need + kPicosPerSecond - 1) / kPicosPerSecond);
}

void IsaCore::charge(std::uint64_t cycles, std::uint64_t insns) {
  pending_ += cycles;
  cycles_ += cycles;
  instructions_ += insns;
}

void IsaCore::noteSp(std::int32_t offset) {
  const std::uint32_t sp = r(UC_ARM_REG_SP);
  const std::uint32_t deepest = static_cast<std::uint32_t>(static_cast<std::int64_t>(sp) + offset);
  if (deepest < lowestSp_) lowestSp_ = deepest;
}

Picos IsaCore::quietUntil() const {
  const Timeline& tl = chip_.timeline();
  Picos quiet = ~Picos{0};
  if (powered_ && !halted_) {
    const bool busy = pending_ != 0 || fault_ || error_ || resetRequested_ || excReturn_ || svc_ || busFault_ ||
                      usage_ != Usage::None || chip_.scs().nextException() != 0;
    if (busy) return tl.now();
    if (!sleeping_) quiet = idleUntil();
  }
  if (const auto next = tl.nextEventTime()) quiet = std::min(quiet, *next);
  return std::max(quiet, tl.now());
}

Picos IsaCore::idleUntil() const {
  const Picos now = chip_.timeline().now();
  const std::uint32_t pc = r(UC_ARM_REG_PC);
  const std::uint8_t* code = codeAt(pc);
  if (code == nullptr) return now;
  const std::uint32_t end = pc < kFlashEnd ? kFlashEnd : (pc >= kSramBase && pc < kSramEnd ? kSramEnd : kRomCodeEnd);
  if (end - pc < 2) return now;
  if ((code[0] | code[1] << 8) == 0xE7FE) return ~Picos{0};  // b .: only an interrupt leaves
  if (quietLoopHolds(pc)) return ~Picos{0};
  std::uint8_t reg = delayCounter(code, 4, end - pc);
  if (reg == BlockInfo::kNoReg) reg = delayCounter(code, 6, end - pc);
  if (reg == BlockInfo::kNoReg) return now;
  // Each pass is two instructions, so at least two cycles, whatever they
  // cost: the loop ends no sooner than that many cycles from here.
  const std::uint32_t n = r(UC_ARM_REG_R0 + reg);
  const std::uint64_t passes = n == 0 ? (1ULL << 32) : n;
  const std::uint32_t hz = chip_.systemClockHz();
  if (hz == 0) return now;
  return now + static_cast<Picos>(static_cast<unsigned __int128>(2 * passes) * kPicosPerSecond / hz);
}

void IsaCore::noteQuietLoop(std::uint32_t head) {
  IdleWatch::State regs;
  readState(regs);
  IdleWatch::State headRegs;
  const std::vector<IdleWatch::Block>* pass = watch_.idlePass(headRegs);
  if (pass == nullptr || pass->front().address != head || headRegs != regs) {
    quietKnown_ = quietRecording_ = false;
    return;
  }
  if (!quietKnown_ || quietHead_ != head || quietRegs_ != regs || quietBlocks_.size() != pass->size() ||
      !std::equal(pass->begin(), pass->end(), quietBlocks_.begin(),
                  [](const IdleWatch::Block& a, const IdleWatch::Block& b) {
                    return a.address == b.address && a.size == b.size;
                  })) {
    // Where the pass loads from, following its registers from the head.
    quietKnown_ = false;
    quietLoads_.clear();
    RegisterTrack track([&regs](unsigned n) { return n < 15 ? regs[n] : 0u; },
                        [this](std::uint32_t a) {
                          const std::uint8_t* p = codeAt(a);
                          return p == nullptr ? 0u : static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
                        });
    for (const IdleWatch::Block& b : *pass) {
      // Code in SRAM could be other code by the next look; code in flash
      // is looked at again with the loads.
      if (b.address >= kSramBase && b.address < kSramEnd) return;
      const std::uint8_t* code = codeAt(b.address);
      if (code == nullptr) return;
      quietLoads_.push_back(QuietLoad{b.address, b.size});
      for (const BlockInsn& bi : decodeBlock(code, b.size, b.address)) {
        const std::uint8_t* at = code + (bi.address - b.address);
        const std::uint16_t first = static_cast<std::uint16_t>(at[0] | at[1] << 8);
        const std::uint16_t second = bi.insn.length == 4 ? static_cast<std::uint16_t>(at[2] | at[3] << 8) : 0;
        bool unknown = false;
        const auto access = memoryAccessOf(first, second, bi.address, [&](unsigned n) {
          const auto v = track.value(n);
          if (!v) unknown = true;
          return v.value_or(0);
        });
        if (unknown || (bi.insn.flags & ThumbInsn::kStore)) return;
        if (access) {
          const bool inSram = access->address >= kSramBase && access->address < kSramEnd &&
                              kSramEnd - access->address >= access->bytes;
          const bool inFlash = access->address < kFlashEnd && kFlashEnd - access->address >= access->bytes;
          if (access->store || !(inSram || inFlash)) return;
          quietLoads_.push_back(QuietLoad{access->address, access->bytes});
        } else if (bi.insn.flags & ThumbInsn::kMultiple) {
          return;  // a load whose memory is not followed
        }
        track.step(first, second, bi.address, bi.insn.writesRegs);
      }
    }
    // A block met twice in a pass would need the registers of each visit.
    for (std::size_t i = 0; i < pass->size(); ++i) {
      for (std::size_t j = i + 1; j < pass->size(); ++j) {
        if ((*pass)[i].address == (*pass)[j].address) return;
      }
    }
    quietHead_ = head;
    quietRegs_ = regs;
    quietBlocks_.assign(pass->begin(), pass->end());
    quietBlockRegs_.assign(pass->size(), IdleWatch::State{});
    quietRecorded_.assign(pass->size(), false);
    quietKnown_ = true;
  }
  // The head's registers are these; the other blocks' come as the engine
  // runs them.
  quietBlockRegs_[0] = regs;
  std::fill(quietRecorded_.begin(), quietRecorded_.end(), false);
  quietRecorded_[0] = true;
  quietRecording_ = quietBlocks_.size() > 1;
  quietBytes_.clear();
  for (const QuietLoad& l : quietLoads_) {
    const std::uint8_t* p = codeAt(l.address);
    quietBytes_.insert(quietBytes_.end(), p, p + l.bytes);
  }
}

void IsaCore::recordQuietBlock(std::uint32_t address) {
  for (std::size_t i = 0; i < quietBlocks_.size(); ++i) {
    if (quietBlocks_[i].address != address) continue;
    if (!quietRecorded_[i]) {
      readState(quietBlockRegs_[i]);
      quietRecorded_[i] = true;
    }
    quietRecording_ = std::find(quietRecorded_.begin(), quietRecorded_.end(), false) != quietRecorded_.end();
    return;
  }
  // The program left the loop.
  quietKnown_ = quietRecording_ = false;
}

// The quiet loop noted last is still the watch's, the processor stands at
// one of its blocks with the registers it has there on every pass, and what
// the pass reads is as it was: it goes round until an interrupt.
bool IsaCore::quietLoopHolds(std::uint32_t pc) const {
  if (!fastForward_ || !quietKnown_) return false;
  IdleWatch::State headRegs;
  const std::vector<IdleWatch::Block>* pass = watch_.idlePass(headRegs);
  if (pass == nullptr || pass->front().address != quietHead_ || headRegs != quietRegs_) return false;
  std::size_t k = 0;
  while (k < quietBlocks_.size() && quietBlocks_[k].address != pc) ++k;
  if (k == quietBlocks_.size() || !quietRecorded_[k]) return false;
  IdleWatch::State regs;
  readState(regs);
  if (regs != quietBlockRegs_[k]) return false;
  std::size_t at = 0;
  for (const QuietLoad& l : quietLoads_) {
    if (std::memcmp(codeAt(l.address), quietBytes_.data() + at, l.bytes) != 0) return false;
    at += l.bytes;
  }
  return true;
}

// ---- hooks ----

void IsaCore::blockHook(uc_struct*, std::uint64_t address, std::uint32_t size, void* self) {
  static_cast<IsaCore*>(self)->onBlock(static_cast<std::uint32_t>(address), size);
}

void IsaCore::interruptHook(uc_struct*, std::uint32_t intno, void* self) {
  static_cast<IsaCore*>(self)->onInterrupt(intno);
}

bool IsaCore::invalidHook(uc_struct*, int type, std::uint64_t address, int, std::int64_t, void* self) {
  return static_cast<IsaCore*>(self)->onInvalid(type, static_cast<std::uint32_t>(address));
}

std::uint64_t IsaCore::mmioRead(uc_struct*, std::uint64_t offset, unsigned size, void* region) {
  auto* m = static_cast<MmioRegion*>(region);
  return m->core->onRead(m->base + static_cast<std::uint32_t>(offset), size);
}

void IsaCore::mmioWrite(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* region) {
  auto* m = static_cast<MmioRegion*>(region);
  m->core->onWrite(m->base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), size);
}

BlockInfo& IsaCore::lookup(std::uint32_t address, std::uint32_t size) {
  BlockTable* table;
  bool sram = false;
  if (address < kFlashEnd) {
    table = &flashBlocks_;
  } else if (address >= kSramBase && address < kSramEnd) {
    table = &sramBlocks_;
    sram = true;
  } else {
    table = &romBlocks_;
  }
  BlockInfo& b = table->at(address);
  if (b.size == size && !(sram && std::memcmp(&sramShadow_[address - kSramBase], chip_.sram().at(address), size))) {
    return b;
  }
  analyse(b, address, size, sram);
  return b;
}

// New, or code in SRAM rewritten since the block was analysed. Apart from
// lookup, whose every call the block hook makes: its fast path keeps its
// registers.
void IsaCore::analyse(BlockInfo& b, std::uint32_t address, std::uint32_t size, bool sram) {
  const std::uint8_t* code = codeAt(address);
  const std::uint32_t end = address < kFlashEnd ? kFlashEnd : (sram ? kSramEnd : kRomCodeEnd);
  // A block not seen before in changed flash: the engine may have
  // translated it (without running it) before the change.
  if (address < kFlashEnd && address < flashDirtyHi_ && address + size > flashDirtyLo_) {
    flashStale_ = true;
    stopSoon_ = true;
  }
  b = analyseBlock(code, size, address, end - address);
  if (flashWaits_) b.cycles += b.flashWait;
  if (sram) std::memcpy(&sramShadow_[address - kSramBase], code, size);
}

void IsaCore::onBlock(std::uint32_t address, std::uint32_t size) {
  if (stepping_) return;
  if (stopSoon_ || fault_ || error_) {
    uc_emu_stop(uc_);
    return;
  }
  if (address == loaderEntry_) {
    syncTime();
    chip_.rom().recordSerialLoaderEntry();
    halted_ = RomTable::kSerialLoaderReason;
    stopSoon_ = true;
    uc_emu_stop(uc_);
    return;
  }
  if (!romLoaded_ && address >= kRomCodeBase && address < kRomCodeEnd) {
    fault("ROM routine called, but no ROM image is loaded (" +
              (missingRom_.empty() ? std::string("none given") : missingRom_ + " not found: build the arm preset first") +
              ")",
          address, lastBlockLast_);
    uc_emu_stop(uc_);
    return;
  }
  if (maskWatch_) {
    bool maskedOnly = false;
    if (preemptingInterrupt(maskedOnly)) {
      stopSoon_ = true;
      uc_emu_stop(uc_);
      return;
    }
    maskWatch_ = maskedOnly;
  }
  if (sampleSp_) {
    sampleSp_ = false;
    noteSp(0);
  }
  BlockInfo& b = lookup(address, size);
  // One test on the common path for what few blocks hold.
  if (b.flags & (ThumbInsn::kFloat | ThumbInsn::kMultiple | ThumbInsn::kSendEvent)) {
    if (b.flags & ThumbInsn::kSendEvent) event_ = true;
    if ((b.flags & (ThumbInsn::kFloat | ThumbInsn::kMultiple)) && !checkBlock(address, b)) {
      uc_emu_stop(uc_);
      return;
    }
  }
  if (fastForward_) {
    if (b.delayReg != BlockInfo::kNoReg) {
      watch_.passThrough(address, size);
      skipDelay(b);
    } else if ((b.flags & ThumbInsn::kSpinSelf) && b.insns == 1) {
      skipSpin(b);
    } else if (watch_.canResume(address)) {
      watch_.resume(address, size, b.flags, ThumbInsn::kStore, cycles_, instructions_);
    } else if (watch_.armed()) {
      const auto loop = watch_.atBlock(address, size, b.flags,
                                       ThumbInsn::kFloat | ThumbInsn::kMaskWrite | ThumbInsn::kSpUnknown |
                                           ThumbInsn::kWaitForIrq,
                                       ThumbInsn::kStore, cycles_, instructions_);
      if (loop) {
        skipLoop(*loop);
        noteQuietLoop(address);
      }
    } else {
      watch_.noteQuietBlock(address);
    }
  }
  if (quietRecording_) recordQuietBlock(address);
  // A block that starts before the slice's end runs whole.
  if (pending_ >= budget_) {
    // The watch saw this block start; it starts again in the next slice.
    watch_.pause();
    uc_emu_stop(uc_);
    return;
  }
  charge(b.cycles, b.insns);
  if (b.minSp < 0) noteSp(b.minSp);
  if (b.flags & ThumbInsn::kSpUnknown) sampleSp_ = true;
  if (lastBlock_ != address) prevBlockLast_ = lastBlockLast_;
  lastBlock_ = address;
  lastBlockLast_ = address + b.lastOffset;
  lastBlockEnd_ = address + b.size;
  lastWait_ = b.flags & (ThumbInsn::kWaitForIrq | ThumbInsn::kWaitForEvent);
}

// FP instructions with the FPU off and misaligned multiple transfers, found
// before the block runs. False when the block must not run.
bool IsaCore::checkBlock(std::uint32_t address, const BlockInfo& b) {
  const bool fpuOn = (chip_.scs().cpacr() & 0x00F00000u) != 0;
  // The FP instructions of a block come after its first one only by
  // integer work, which leaves the FP state alone.
  if (fpuOn && (b.flags & ThumbInsn::kFloat)) floatingPointUse();
  if (fpuOn && !(b.flags & ThumbInsn::kMultiple)) return true;
  const std::uint8_t* code = codeAt(address);
  const std::vector<BlockInsn> insns = decodeBlock(code, b.size, address);
  RegisterTrack regs([this](unsigned n) { return reg(n); },
                     [this](std::uint32_t a) {
                       try {
                         return readWord(a);
                       } catch (const ModelFault&) {
                         return 0u;  // no literal there: the engine meets the fault itself
                       }
                     });
  for (const BlockInsn& bi : insns) {
    const std::uint8_t* at = code + (bi.address - address);
    const std::uint16_t first = static_cast<std::uint16_t>(at[0] | at[1] << 8);
    const std::uint16_t second = bi.insn.length == 4 ? static_cast<std::uint16_t>(at[2] | at[3] << 8) : 0;
    if ((bi.insn.flags & ThumbInsn::kFloat) && !fpuOn) {
      usageFault(Usage::Float, bi.address, bi.address);
      return false;
    }
    if (bi.insn.flags & ThumbInsn::kMultiple) {
      // The base as the instruction starts, when the block's earlier
      // instructions compute it in a form the tracker follows.
      const auto base = regs.value(bi.insn.baseReg);
      if (base && (*base & 3u)) {
        usageFault(Usage::Unaligned, bi.address, *base);
        return false;
      }
    }
    regs.step(first, second, bi.address, bi.insn.writesRegs);
  }
  return true;
}

void IsaCore::skipDelay(const BlockInfo& b) {
  // A pass costs three cycles at any clock (the loop stays in flash's
  // buffer). With x cycles left the engine starts ceil(x / 3) passes and
  // runs each whole: skip them all, and the block hook stops at this block
  // as the engine would have, whatever x is modulo 3. A pass split over
  // two blocks (at a page end) stops between them when it starts with one
  // cycle left: then skip one pass less and let the engine run that one.
  const int reg = UC_ARM_REG_R0 + b.delayReg;
  const std::uint32_t n = r(reg);
  const std::uint64_t left = n == 0 ? (1ULL << 32) : n;
  if (left <= 1 || budget_ <= pending_) return;
  const std::uint64_t reach = b.size == 2 ? 1 : 2;  // the subs alone: split
  const std::uint64_t k = std::min((budget_ - pending_ + reach) / 3, left - 1);
  if (k == 0) return;
  w(reg, static_cast<std::uint32_t>(left - k));
  charge(3 * k, 2 * k);
  skipped_ += 2 * k;
}

void IsaCore::skipLoop(const IdleWatch::Loop& loop) {
  if (budget_ <= pending_ + 1) return;
  std::uint64_t passes = (budget_ - pending_ - 1) / loop.cycles;
  if (passes < 2) return;
  passes -= 1;  // leave the last passes before the boundary to the engine
  const std::uint64_t toSliceEnd = passes;
  std::optional<std::uint32_t> counterValue;
  if (loop.counter != IdleWatch::kNoCounter) {
    IdleWatch::State regs;
    readIdleState(this, regs);
    passes = std::min(passes, counterLoops_.passesAlike(*loop.blocks, &codeForWatch, this, loop.counter, loop.step, regs));
    if (passes == 0) return;
    counterValue = regs[loop.counter] + static_cast<std::uint32_t>(passes * static_cast<std::uint64_t>(
                                                                                 static_cast<std::int64_t>(loop.step)));
    w(UC_ARM_REG_R0 + static_cast<int>(loop.counter), *counterValue);
  }
  charge(passes * loop.cycles, passes * loop.insns);
  skipped_ += passes * loop.insns;
  watch_.skipped(counterValue, passes == toSliceEnd);
}

void IsaCore::skipSpin(const BlockInfo& b) {
  if (budget_ <= pending_) return;
  const std::uint64_t k = (budget_ - pending_ + b.cycles - 1) / b.cycles;
  charge(k * b.cycles, k * b.insns);
  skipped_ += k * b.insns;
}

void IsaCore::onInterrupt(std::uint32_t intno) {
  const std::uint32_t pc = r(UC_ARM_REG_PC);
  switch (intno) {
    case 8:  // EXCP_EXCEPTION_EXIT
      excReturn_ = true;
      break;
    case 2:  // EXCP_SWI
      svc_ = true;
      break;
    case 1:  // EXCP_UDEF
      usage_ = Usage::Undefined;
      usagePc_ = usageAddress_ = pc;
      break;
    case 7:  // EXCP_BKPT
      usage_ = Usage::Breakpoint;
      usagePc_ = usageAddress_ = pc;
      break;
    case 18:  // EXCP_INVSTATE
      usage_ = Usage::InvalidState;
      usagePc_ = lastBlockLast_;
      usageAddress_ = pc;
      break;
    default:
      fault_ = "processor exception " + std::to_string(intno) + " at " + hex(pc) + " (pc " + hex(pc) + ")";
      break;
  }
  uc_emu_stop(uc_);
}

bool IsaCore::onInvalid(int type, std::uint32_t address) {
  std::uint32_t pc = r(UC_ARM_REG_PC);
  const bool store = type == UC_MEM_WRITE_PROT || type == UC_MEM_WRITE_UNMAPPED;
  if (type != UC_MEM_FETCH_UNMAPPED && type != UC_MEM_FETCH_PROT) pc = faultingPc(address, store);
  switch (type) {
    case UC_MEM_WRITE_PROT:
      if (address < kFlashEnd) {
        fault("store to flash", address, pc);
      } else {
        fault("store to read-only memory", address, pc);
      }
      break;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_WRITE_UNMAPPED:
      if (const char* block = blockAt(address)) {
        const ModelFault f = unmodelledAccess(block, store, address, "block");
        if (!fault_) fault_ = f.head() + " (pc " + hex(pc) + ")" + f.tail();
      } else {
        busError(std::string(store ? "write to an unmapped address" : "read of an unmapped address") + " at " +
                     hex(address) + " (pc " + hex(pc) + ")",
                 address, pc, store);
      }
      break;
    case UC_MEM_FETCH_UNMAPPED: fault("instruction fetch from an unmapped address", address, pc); break;
    case UC_MEM_FETCH_PROT: fault("instruction fetch from memory that holds no code", address, pc); break;
    default: fault("access violation", address, pc); break;
  }
  return false;
}

// The engine reports the start of the block on a memory fault: find the
// instruction of the block that accesses the address.
std::uint32_t IsaCore::faultingPc(std::uint32_t address, bool store) const {
  const std::uint32_t start = r(UC_ARM_REG_PC);
  const std::uint8_t* code = codeAt(start);
  if (code == nullptr) return start;
  const std::uint32_t end = start < kFlashEnd ? kFlashEnd : (start < kSramEnd && start >= kSramBase ? kSramEnd : kRomCodeEnd);
  const std::uint32_t span = std::min<std::uint32_t>(end - start, 256);
  const auto reg = [this](unsigned n) { return this->reg(n); };
  for (const BlockInsn& bi : decodeBlock(code, span, start)) {
    const std::uint8_t* at = code + (bi.address - start);
    const std::uint16_t first = static_cast<std::uint16_t>(at[0] | at[1] << 8);
    const std::uint16_t second = bi.insn.length == 4 ? static_cast<std::uint16_t>(at[2] | at[3] << 8) : 0;
    const auto access = memoryAccessOf(first, second, bi.address, reg);
    if (access && access->store == store && address - access->address < access->bytes) return bi.address;
    if (bi.insn.flags & ThumbInsn::kBranch) break;
  }
  return start;
}

void IsaCore::fault(const std::string& what, std::uint32_t address, std::uint32_t pc) {
  if (!fault_) {
    fault_ = what + " at " + hex(address) + " (pc " + hex(pc) + ")";
  }
}

void IsaCore::storeError(std::uint32_t address, bool store) {
  try {
    throw;
  } catch (const BusError& e) {
    const std::uint32_t pc = faultingPc(address, store);
    if (busError(e.head() + " (pc " + hex(pc) + ")" + e.tail(), e.address(), pc, store)) {
      // Leave at once: the faulting instruction must not complete, and the
      // program resumes in the handler, not at this block's start.
      uc_emu_stop(uc_);
    }
  } catch (const ModelFault& f) {
    if (!fault_) fault_ = f.head() + " (pc " + hex(faultingPc(address, store)) + ")" + f.tail();
  } catch (const ProcessorHalt& h) {
    halted_ = h.reason;
  } catch (...) {
    if (!error_) error_ = std::current_exception();
  }
  stopSoon_ = true;
}

std::uint32_t IsaCore::onRead(std::uint32_t address, unsigned size) {
  if (fault_ || error_) return 0;
  std::uint32_t value = 0;
  try {
    syncTime();
    value = chip_.read(address, size);
    if (fastForward_) {
      // A loop on a register that changes by itself cannot be skipped.
      const bool changing = address == kUart0Data || address - kSysCtlBase < kSysCtlSize ||
                            address == kSysTickValue || timerCounter(address) ||
                            address - Tm4c123::kBitBandPeripheral < Tm4c123::kBitBandPeripheralSize;
      watch_.noteRead(address, value, size, changing);
    }
    afterAccess();
  } catch (...) {
    storeError(address, false);
  }
  return value;
}

void IsaCore::onWrite(std::uint32_t address, std::uint32_t value, unsigned size) {
  if (fault_ || error_) return;
  try {
    syncTime();
    watch_.noteWrite();
    chip_.write(address, value, size);
    // A new CCR trap setting reaches the engine between slices.
    if (address - kScsBase < kScsSize && (chip_.scs().ccr() & kCcrTraps) != trapBits_) stopSoon_ = true;
    // The clock changes at a system control write, directly or through the
    // bit-band alias: flash's wait states follow it from the next block.
    if (address - kSysCtlBase < kSysCtlSize ||
        address - Tm4c123::kBitBandPeripheral < Tm4c123::kBitBandPeripheralSize) {
      followClock(chip_.systemClockHz());
    }
    afterAccess();
  } catch (...) {
    storeError(address, true);
  }
}

void IsaCore::afterAccess() {
  // Most accesses schedule nothing and raise no interrupt: the budget and
  // the look for a pre-empting interrupt stand until the events, the clock
  // or the interrupt controller change.
  if (chip_.timeline().changes() != budgetEvents_ || chip_.systemClockHz() != budgetHz_) computeBudget();
  if (chip_.scs().changes() != interruptsSeen_) {
    interruptsSeen_ = chip_.scs().changes();
    bool maskedOnly = false;
    if (preemptingInterrupt(maskedOnly)) {
      stopSoon_ = true;
    } else if (maskedOnly) {
      maskWatch_ = true;
    }
  }
  if (done_ && !doneHeld_ && (*done_)()) {
    doneHeld_ = true;
    stopSoon_ = true;
  }
}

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

void IsaCore::switchFlashWaits() {
  flashWaits_ = !flashWaits_;
  flashBlocks_.addFlashWaits(flashWaits_);
  sramBlocks_.addFlashWaits(flashWaits_);
  romBlocks_.addFlashWaits(flashWaits_);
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

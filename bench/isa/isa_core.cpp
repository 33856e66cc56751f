// Set-up and lifetime of the instruction-level core: the engine and its
// memory map, the ROM image, the memory the core reads itself, power and
// reset.
#include "isa_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "chip/peripheral.h"
#include "chip/rom_table.h"
#include "engine_buffer.h"
#include "imagefile/elf.h"
#include "isa_internal.h"

namespace bench {

using namespace isa;

namespace {

// Turns an engine error into an exception that names the set-up step, so the constructor fails
// outright and no core runs half mapped.
void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("instruction-level processor: ") + what + ": " + uc_strerror(err));
  }
}

void readIdleState(void* context, IdleWatch::State& out);

}  // namespace

// The chip's memories and rom_ are in place before setUp() runs, because the engine is given
// pointers into them. Bit 0 of the loader's entry is cleared to make it a plain code address.
IsaCore::IsaCore(Tm4c123& chip)
    : chip_(chip),
      rom_(kRomCodeEnd - kRomCodeBase, 0xFF),
      loaderEntry_(RomTable::slotCodeAddress(RomTable::kUartTable, RomTable::kUpdateUartSlot) & ~1u),
      flashBlocks_(FlashMemory::kBase, FlashMemory::kSize),
      sramBlocks_(kSramBase, Sram::kSize),
      romBlocks_(kRomCodeBase, kRomCodeEnd - kRomCodeBase),
      sramShadow_(Sram::kSize, 0),
      sramCode_(chip.sram().at(kSramBase)),
      watch_(chip.sram().at(kSramBase), kSramBase, Sram::kSize, &readIdleState, &codeForWatch, this) {
  forgetHotPage();
  setUp();
}

// The three callbacks capture this, while the chip is held by reference and does not end with the
// core. They are removed before the engine closes.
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
  // The engine works directly on the chip's bytes, so neither side needs copying. Flash has no
  // write permission: a program's store there ends up in the invalid-memory hook instead of
  // changing the array.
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
    // The engine keeps a pointer to this entry and later hands it back with an offset from the
    // region's start. The base turns that offset into an address again, so the array must stay
    // where it is.
    mmioRegions_[i] = MmioRegion{this, bases[i]};
    check(uc_mmio_map(uc_, bases[i], sizes[i], reinterpret_cast<uc_cb_mmio_read_t>(&IsaCore::mmioRead),
                      &mmioRegions_[i], reinterpret_cast<uc_cb_mmio_write_t>(&IsaCore::mmioWrite),
                      &mmioRegions_[i]),
          "map the peripheral space");
  }
  uc_hook hook;
  // A begin of 1 above an end of 0 tells Unicorn to call the hook for all addresses.
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&IsaCore::blockHook), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&IsaCore::interruptHook), this, 1, 0),
        "interrupt hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&IsaCore::invalidHook), this, 1, 0),
        "memory fault hook");

  // Changes gather into one range: 4 bytes at 0x1000 and then 0x400 bytes at 0x3000 give
  // 0x1000-0x3400. The range grows even where no known block lies, so that a later drop covers
  // such changes too.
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
  // Both reset callbacks just note the request and its cause and ask the slice to stop; the
  // registers are not touched here.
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

// Does nothing until a change has been marked stale. Afterwards the range goes back to empty (low
// end at the maximum, high end 0), from which the next min and max start afresh.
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
    // The address is checked before the subtraction, which therefore cannot wrap. A segment at
    // 0x0100FFF0 may have 0x10 bytes and no more. All segments pass this loop before the buffer is
    // touched, so a refused image leaves the earlier ROM as it was.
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
  // Translations and block records made from the old contents go together, and the hot page with
  // them, since it points into a block table.
  uc_ctl_remove_cache(uc_, kRomCodeBase, kRomCodeEnd);
  romBlocks_.clear();
  forgetHotPage();
}

// ---- registers and memory ----

std::uint32_t IsaCore::reg(unsigned n) const {
  // Relies on Unicorn numbering R0 to R12 consecutively.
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

// Exception entry and return read vectors and frames through here. An address outside flash, SRAM
// and a loaded ROM throws a model fault, which callers reading a vector catch.
std::uint32_t IsaCore::readWord(std::uint32_t address) const {
  if (chip_.flash().contains(address, 4)) return chip_.flash().word(address);
  if (chip_.sram().contains(address, 4)) return chip_.sram().word(address);
  if (address >= kRomCodeBase && address + 4 <= kRomCodeEnd && romLoaded_) {
    const std::uint8_t* p = &rom_[address - kRomCodeBase];
    // Little-endian. The top byte is widened to unsigned before its shift, as a value of 0x80 or
    // more would reach an int's sign bit.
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

// Gives a host pointer to the bytes at an address, or null outside the three code memories. Unlike
// readWord, it does not ask whether a ROM is loaded: erased bytes are returned then.
const std::uint8_t* IsaCore::codeAt(std::uint32_t address) const {
  if (address < kFlashEnd) return chip_.flash().at(address);
  if (address >= kSramBase && address < kSramEnd) return chip_.sram().at(address);
  if (address >= kRomCodeBase && address < kRomCodeEnd) return &rom_[address - kRomCodeBase];
  return nullptr;
}

// ---- power ----

void IsaCore::powerOn() {
  // The chip goes first, as resetProcessor() takes the clock from it. Old faults are cleared
  // before that call too, because it may record a new one.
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
  forgetHotPage();
  // Marking flash stale by hand also drops changes that met no known block and so never set the
  // flag themselves.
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
  // Cleared before the stack pointers are written, so that SP below means the main stack.
  w(UC_ARM_REG_CONTROL, 0);
  w(UC_ARM_REG_PRIMASK, 0);
  w(UC_ARM_REG_BASEPRI, 0);
  w(UC_ARM_REG_FAULTMASK, 0);
  // Just the Thumb bit: exception number 0 is thread mode.
  writeXpsr(0x01000000);
  // The first two flash words are the initial stack pointer and the reset vector. Words 0x20008003
  // and 0x0000026D give SP 0x20008000 and PC 0x0000026C.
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
  // Recorded, not thrown: setting fault_ also raises its attention bit, which sends the block hook
  // down its full path.
  if ((pc & 1u) == 0) {
    fault_ = "reset vector " + hex(pc) + " is not a Thumb address (pc " + hex(pc) + ")";
  }
}

}  // namespace bench

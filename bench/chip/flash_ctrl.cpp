/*
 * Models flash operations that a register write starts and a timeline event ends. A write to FMC
 * goes through command, which turns away bad requests or has start record the operation and
 * schedule finish. Flash contents change in finish, or in tear when a reset cuts the operation
 * short with tearing on. One operation at most is pending, and FMC shows its bit until it ends.
 * Raw status and mask together decide the interrupt line, so code that changes either must call
 * updateLine afterwards.
 */
#include "flash_ctrl.h"

#include <random>
#include <string>

namespace bench {
namespace {

constexpr std::uint32_t kFma = 0x000;
constexpr std::uint32_t kFmd = 0x004;
constexpr std::uint32_t kFmc = 0x008;
constexpr std::uint32_t kFcris = 0x00C;
constexpr std::uint32_t kFcim = 0x010;
constexpr std::uint32_t kFcmisc = 0x014;
constexpr std::uint32_t kFsize = 0xFC0;
constexpr std::uint32_t kSsize = 0xFC4;

constexpr std::uint32_t kFmcWrite = 0x1;
constexpr std::uint32_t kFmcErase = 0x2;
constexpr std::uint32_t kFmcMerase = 0x4;
constexpr std::uint32_t kFmcComt = 0x8;
constexpr std::uint32_t kFmcOps = kFmcWrite | kFmcErase | kFmcMerase | kFmcComt;

constexpr std::uint32_t kAris = 0x0001;
constexpr std::uint32_t kPris = 0x0002;
constexpr std::uint32_t kInvdris = 0x0400;
constexpr std::uint32_t kErris = 0x0800;
constexpr std::uint32_t kProgris = 0x2000;
constexpr std::uint32_t kStatusBits = 0x2E03;  // PROGRIS ERRIS INVDRIS VOLTRIS PRIS ARIS

}  // namespace

FlashController::FlashController(FlashMemory& flash, ChipContext& ctx)
    : Peripheral("FLASH", kBase), flash_(flash), ctx_(ctx) {}

FlashController::~FlashController() {
  // The scheduled event captures this object, so it must not outlive it.
  if (pending_) {
    ctx_.timeline.cancel(pending_->event);
  }
}

std::uint32_t FlashController::read(std::uint32_t offset, unsigned size) {
  std::uint32_t value = 0;
  switch (offset & ~3u) {
    case kFma:
      value = fma_;
      break;
    case kFmd:
      value = fmd_;
      break;
    case kFmc:
      value = pending_ ? pending_->fmcBit : 0;  // the key reads as 0
      break;
    case kFcris:
      value = fcris_;
      break;
    case kFcim:
      value = fcim_;
      break;
    case kFcmisc:
      value = fcris_ & fcim_;
      break;
    case kFsize:
      value = kFlashSizeCode;
      break;
    case kSsize:
      value = kSramSizeCode;
      break;
    default:
      unmodelled(offset, false);
  }
  // A narrow read picks its byte lane: one byte at offset 1 is bits 15:8. Full words skip this, as
  // shifting a 32-bit value by 32 is undefined.
  if (size < 4) {
    value = (value >> (8 * (offset & 3))) & ((1u << (8 * size)) - 1);
  }
  return value;
}

void FlashController::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (size != 4 || (offset & 3) != 0) {
    throwModelFault(name() + ": " + std::to_string(size) + "-byte write to a word register",
                    base() + offset);
  }
  switch (offset) {
    case kFma:
      fma_ = value;
      break;
    case kFmd:
      fmd_ = value;
      break;
    case kFmc:
      command(value);
      break;
    case kFcim:
      fcim_ = value & kStatusBits;
      updateLine();
      break;
    case kFcmisc:
      // Ones clear raw status even where the mask hides it; zeros leave it alone.
      fcris_ &= ~(value & kStatusBits);
      updateLine();
      break;
    case kFcris:
    case kFsize:
    case kSsize:
      throwModelFault(name() + ": write to a read-only register", base() + offset);
    default:
      unmodelled(offset, true);
  }
}

void FlashController::command(std::uint32_t value) {
  const std::uint32_t ops = value & kFmcOps;
  // Without an operation bit the write is dropped before the key check, so it does not count as
  // refused.
  if (ops == 0) {
    return;
  }
  if ((value & 0xFFFF0000u) != kKey) {
    refuse();  // the chip ignores the write; ARIS tells the program why
    return;
  }
  // Checked after the key, so a wrong key during an operation is refused rather than a fault.
  if (pending_) {
    throwModelFault(name() + ": flash operation started while another is in progress",
                    base() + kFmc);
  }
  if (ops != kFmcWrite && ops != kFmcErase && ops != kFmcMerase && ops != kFmcComt) {
    throwModelFault(name() + ": FMC names more than one operation", base() + kFmc);
  }
  if (ops == kFmcComt) {
    throwModelFault(name() + ": commit of non-volatile registers is not modelled", base() + kFmc);
  }
  // Mass erase uses no address, so it has to come before the range check on FMA.
  if (ops == kFmcMerase) {
    start(FlashOperation::Kind::MassErase, 0, kFmcMerase, kMassEraseTime);
    return;
  }
  if (!flash_.contains(fma_, 4)) {
    refuse();
    return;
  }
  if (ops == kFmcErase) {
    // FMA may point anywhere in the page: with 1 KB pages, 0x1234 erases from 0x1000.
    start(FlashOperation::Kind::PageErase, fma_ & ~(FlashMemory::kPageSize - 1), kFmcErase,
          kPageEraseTime);
  } else {
    start(FlashOperation::Kind::WordProgram, fma_ & ~3u, kFmcWrite, kWordProgramTime);
  }
}

void FlashController::start(FlashOperation::Kind kind, std::uint32_t address, std::uint32_t fmcBit,
                            Picos span) {
  const Picos now = ctx_.timeline.now();
  // Address and data are copied here, so later writes to FMA or FMD cannot alter the operation
  // under way.
  FlashOperation op{kind, address, kind == FlashOperation::Kind::WordProgram ? fmd_ : 0, now,
                    now + span, false};
  const Timeline::EventId event = ctx_.timeline.at(now + span, [this] { finish(); });
  pending_ = Pending{op, fmcBit, event};
}

void FlashController::finish() {
  const FlashOperation op = pending_->op;
  // Cleared before the line can change, so whatever reacts to the interrupt finds the controller
  // idle and may start the next operation.
  pending_.reset();
  // Both addresses are cut to their page base, so any address inside the page marks it as failing.
  // A mass erase is not affected by the failing page.
  const bool fails = failingPage_ && op.kind != FlashOperation::Kind::MassErase &&
                     (op.address & ~(FlashMemory::kPageSize - 1)) == (*failingPage_ & ~(FlashMemory::kPageSize - 1));
  if (fails) {
    // A failed erase sets 0x0802 and a failed program 0x2002; flash is left untouched.
    fcris_ |= (op.kind == FlashOperation::Kind::PageErase ? kErris : kProgris) | kPris;
    log_.push_back(op);
    updateLine();
    return;
  }
  switch (op.kind) {
    case FlashOperation::Kind::PageErase:
      flash_.erasePage(op.address);
      break;
    case FlashOperation::Kind::MassErase:
      flash_.eraseAll();
      break;
    case FlashOperation::Kind::WordProgram:
      // With 0x0000000F stored, programming 0x000000FF leaves 0x0F after the AND, which differs
      // from the value, so INVDRIS is set. The program still goes ahead and PRIS follows.
      if ((flash_.word(op.address) & op.value) != op.value) {
        fcris_ |= kInvdris;  // NOR flash cannot raise a bit without an erase
      }
      flash_.programWord(op.address, op.value);
      break;
  }
  fcris_ |= kPris;
  log_.push_back(op);
  updateLine();
}

void FlashController::refuse() {
  ++refused_;
  fcris_ |= kAris;
  updateLine();
}

void FlashController::reset() {
  if (pending_) {
    // Without the cancel, finish would run later with nothing pending.
    ctx_.timeline.cancel(pending_->event);
    FlashOperation op = pending_->op;
    op.finished = ctx_.timeline.now();
    op.interrupted = true;
    if (tearSeed_) {
      tear(op);
      op.torn = true;
    }
    log_.push_back(op);
    pending_.reset();
  }
  // Only the registers and the line go back to their reset state; the log, refused count, failing
  // page and tearing settings survive.
  fma_ = 0;
  fmd_ = 0;
  fcris_ = 0;
  fcim_ = 0;
  updateLine();
}

void FlashController::tear(const FlashOperation& op) {
  // Mixing the seed with the number of cuts gives each cut its own repeatable sequence.
  std::mt19937_64 random(*tearSeed_ * 0x9E3779B97F4A7C15ull + ++tears_);
  const double share = std::uniform_real_distribution<double>(0.0, 1.0)(random);
  std::bernoulli_distribution done(share);
  // The bits the operation changes: erase raises 0s, program clears 1s.
  auto partly = [&](std::uint32_t changing) {
    std::uint32_t changed = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
      // The bit test comes first, so bits the operation would not change draw no random number.
      if ((changing >> bit & 1u) != 0 && done(random)) {
        changed |= 1u << bit;
      }
    }
    return changed;
  };
  switch (op.kind) {
    case FlashOperation::Kind::WordProgram: {
      const std::uint32_t before = flash_.word(op.address);
      // Chosen bits are passed as 0 and the rest as 1. With 0xFF stored and 0x0F wanted, bits 7:4
      // are candidates; choosing 5:4 passes 0xFFFFFFCF.
      flash_.programWord(op.address, ~partly(before & ~op.value));
      break;
    }
    case FlashOperation::Kind::PageErase:
    case FlashOperation::Kind::MassErase: {
      const std::uint32_t first = op.kind == FlashOperation::Kind::PageErase ? op.address : 0;
      const std::uint32_t length =
          op.kind == FlashOperation::Kind::PageErase ? FlashMemory::kPageSize : FlashMemory::kSize;
      std::vector<std::uint8_t> bytes(flash_.at(first), flash_.at(first) + length);
      for (std::uint32_t i = 0; i < length; i += 4) {
        // Only 0 bits are candidates: 0xFFFFFF0F may gain any of bits 7:4, while a blank word
        // stays as it is.
        const std::uint32_t word = flash_.word(first + i) | partly(~flash_.word(first + i));
        for (unsigned b = 0; b < 4; ++b) {
          bytes[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
      }
      flash_.load(first, bytes);
      break;
    }
  }
}

std::vector<FlashOperation> FlashController::wordPrograms() const {
  std::vector<FlashOperation> programs;
  for (const FlashOperation& op : log_) {
    // A program that ended with a verify error is still listed, since no reset interrupted it.
    if (op.kind == FlashOperation::Kind::WordProgram && !op.interrupted) {
      programs.push_back(op);
    }
  }
  return programs;
}

void FlashController::updateLine() {
  const bool asserted = (fcris_ & fcim_) != 0;
  // The line is reported only when it changes, not on every status update.
  if (asserted != line_) {
    line_ = asserted;
    ctx_.lines.setLine(kIrq, asserted);
  }
}

}  // namespace bench

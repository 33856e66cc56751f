// The CAN controller's registers: access rules, control, status, the
// test register and bit timing.
#include "can.h"

#include <algorithm>
#include <string>

#include "can_layout.h"
#include "driverlib/can_timing.h"
#include "inc/hw_can.h"
#include "inc/hw_memmap.h"

namespace bench {
namespace {

// The bits a write to CANCTL can change; writeControl() drops the rest.
constexpr std::uint16_t kCtlWritable = CAN_CTL_INIT | CAN_CTL_IE | CAN_CTL_SIE | CAN_CTL_EIE |
                                       CAN_CTL_DAR | CAN_CTL_CCE | CAN_CTL_TEST;
// As decode() reads it with BRPE 0: prescaler 2, segments of 4 and 3 quanta, so 8 quanta or 16
// clocks per bit.
constexpr std::uint16_t kBitReset = 0x2301;

}  // namespace

using namespace can_layout;

// --- construction -------------------------------------------------------------

CanController::CanController(std::uint32_t base, unsigned irq, std::uint32_t peripheralId,
                             ChipContext& ctx)
    : Peripheral(base == CAN1_BASE ? "CAN1" : "CAN0", base),
      ctx_(ctx),
      irq_(irq),
      peripheralId_(peripheralId) {
  // Inside a constructor this virtual call runs this class's own reset(). No medium is attached
  // yet, so its notification goes nowhere.
  reset();
}

// Withdraws what is still scheduled, so that no event is left on the timeline for a controller
// that is gone.
CanController::~CanController() { cancelEvents(); }

// Each identifier is cleared as its event is cancelled, so a second call finds nothing to do. A
// new kind of scheduled event has to be added here, since reset and destruction both rely on this.
void CanController::cancelEvents() {
  for (Interface& in : if_) {
    if (in.busyEvent) {
      ctx_.timeline.cancel(*in.busyEvent);
      in.busyEvent.reset();
    }
  }
  if (loopbackEvent_) {
    ctx_.timeline.cancel(*loopbackEvent_);
    loopbackEvent_.reset();
  }
  if (recoveryEvent_) {
    ctx_.timeline.cancel(*recoveryEvent_);
    recoveryEvent_.reset();
  }
  if (mutedEvent_) {
    ctx_.timeline.cancel(*mutedEvent_);
    mutedEvent_.reset();
  }
}

void CanController::reset() {
  // Has to come before the state is cleared: assigning if_ below would lose the identifiers of the
  // running transfers' events.
  cancelEvents();
  ctl_ = CAN_CTL_INIT;
  lec_ = 0;
  txOk_ = false;
  rxOk_ = false;
  busOff_ = false;
  tec_ = 0;
  rec_ = 0;
  bit_ = kBitReset;
  tolerancePpm_ = toleranceOf(bit_);
  brpe_ = 0;
  tst_ = 0;
  statusIntPending_ = false;
  if_ = {};
  ram_ = {};
  // Marks all 32 objects as changed, because ram_ was replaced without going through
  // changeObject().
  staleObjects_ = ~0u;
  offered_.reset();
  onBus_.reset();
  looping_.reset();
  basicTx_ = false;
  shiftRegister_.reset();
  loopbackFrames_ = 0;
  updateIrq();
  // Comes last, so that a bus looking at the node again finds the finished reset state.
  notifyMedium();
}

// --- register access ------------------------------------------------------------

unsigned CanController::objectNumber(std::uint32_t crq) {
  // 0 selects object 32; 33 to 63 wrap onto 1 to 31.
  const unsigned n = crq & CAN_IF1CRQ_MNUM_M;
  if (n == 0) {
    return kObjects;
  }
  return n > kObjects ? n - kObjects : n;
}

// Alignment is checked before the clock. For a word access the mask is 3, so offset 0x06 leaves 2
// and is refused.
void CanController::checkAccess(std::uint32_t offset, unsigned size) const {
  // Sizes are 1, 2 or 4: a mask, not a divide, on every access.
  if ((offset & (size - 1u)) != 0) {
    throwModelFault(name() + ": misaligned access", base() + offset);
  }
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwBusError(name() + ": access while the controller's run-mode clock is gated", base() + offset);
  }
}

// Expects an offset already rounded down to a word. The two interface sets are tested as ranges of
// kIfRegs registers, 4 bytes apart.
static bool knownRegister(std::uint32_t word) {
  switch (word) {
    case CAN_O_CTL:
    case CAN_O_STS:
    case CAN_O_ERR:
    case CAN_O_BIT:
    case CAN_O_INT:
    case CAN_O_TST:
    case CAN_O_BRPE:
    case CAN_O_TXRQ1:
    case CAN_O_TXRQ2:
    case CAN_O_NWDA1:
    case CAN_O_NWDA2:
    case CAN_O_MSG1INT:
    case CAN_O_MSG2INT:
    case CAN_O_MSG1VAL:
    case CAN_O_MSG2VAL:
      return true;
    default:
      break;
  }
  return (word >= kIf1First && word < kIf1First + 4 * kIfRegs) ||
         (word >= kIf2First && word < kIf2First + 4 * kIfRegs);
}

std::uint32_t CanController::read(std::uint32_t offset, unsigned size) {
  checkAccess(offset, size);
  // A word read of a register, as the driver makes them: readRegister
  // refuses what is not one by itself.
  if (size == 4) return readRegister(offset);
  const std::uint32_t word = offset & ~3u;
  // Checked before the upper-halfword shortcut, which would otherwise answer 0 for an offset that
  // holds no register.
  if (!knownRegister(word)) {
    unmodelled(offset, false);
  }
  // The upper halfword of every register reads 0; a byte read takes its
  // lane of the 16-bit register (with the register's read side effects).
  if ((offset & 2u) != 0) {
    return 0;
  }
  const std::uint32_t value = readRegister(word);
  return size == 1 ? (value >> (8 * (offset & 1u))) & 0xFF : value;
}

// Narrow writes are turned into a full 16-bit register write. A word write loses its upper half in
// the cast, and a write to the upper halfword alone has no effect.
void CanController::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  checkAccess(offset, size);
  const std::uint32_t word = offset & ~3u;
  if (!knownRegister(word)) {
    unmodelled(offset, true);
  }
  if ((offset & 2u) != 0) {
    return;
  }
  if (size != 1) {
    writeRegister(word, static_cast<std::uint16_t>(value));
    return;
  }
  const unsigned shift = 8 * (offset & 1u);
  if (shift != 0 && (word == CAN_O_CTL || word == CAN_O_STS || word == CAN_O_TST ||
                     word == CAN_O_IF1CRQ || word == CAN_O_IF2CRQ)) {
    return;  // nothing writable in bits 15:8, and such a write starts nothing
  }
  // A byte write leaves the register's other byte as it was.
  const std::uint32_t current = word == CAN_O_STS ? statusValue() : readRegister(word);
  // Writing byte 0x12 to the upper lane of 0x2301 keeps 0x0001 and gives 0x1201.
  const std::uint32_t merged = (current & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
  writeRegister(word, static_cast<std::uint16_t>(merged));
}

// Puts CANSTS together from separate fields on each call. The warning bit needs only one of the
// two counters at 96 or more.
std::uint16_t CanController::statusValue() const {
  return static_cast<std::uint16_t>(lec_ | (txOk_ ? CAN_STS_TXOK : 0) | (rxOk_ ? CAN_STS_RXOK : 0) |
                                    (errorPassive() ? CAN_STS_EPASS : 0) |
                                    ((tec_ >= kWarningLevel || rec_ >= kWarningLevel) ? CAN_STS_EWARN : 0) |
                                    (busOff_ ? CAN_STS_BOFF : 0));
}

// Brings the four maps up to date for the changed objects only. It is const because the maps are a
// cache held in mutable members.
void CanController::refreshMaps() const {
  while (staleObjects_ != 0) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(staleObjects_));
    // Clears the lowest set bit: 0b101 handles object 1, becomes 0b100, then handles object 3. The
    // loop condition also keeps zero away from __builtin_ctz, which is undefined for it.
    staleObjects_ &= staleObjects_ - 1;
    const MessageObject& o = ram_[i];
    const std::uint32_t bit = 1u << i;
    // Clears the object's bit before setting it, so a flag that has gone off disappears from the
    // map too.
    auto set = [bit](std::uint32_t& map, bool on) { map = (map & ~bit) | (on ? bit : 0u); };
    set(maps_.txrqst, o.transmitRequested());
    set(maps_.newdat, o.newData());
    set(maps_.intpnd, o.interruptPending());
    set(maps_.msgval, o.valid());
  }
}

// Expects a word-aligned offset. Reading CANSTS changes state, so code that only wants the value
// should call statusValue().
std::uint32_t CanController::readRegister(std::uint32_t offset) {
  if (offset >= kIf1First && offset < kIf1First + 4 * kIfRegs) {
    return readInterface(if_[0], (offset - kIf1First) / 4);
  }
  if (offset >= kIf2First && offset < kIf2First + 4 * kIfRegs) {
    return readInterface(if_[1], (offset - kIf2First) / 4);
  }
  switch (offset) {
    case CAN_O_CTL:
      return ctl_;
    case CAN_O_STS: {
      const std::uint32_t sts = statusValue();
      // Reading the status ends a status interrupt.
      statusIntPending_ = false;
      updateIrq();
      return sts;
    }
    case CAN_O_ERR:
      // The internal counters run past what the register can show. With rec_ at 130 the field
      // reads 127 and RP is set; tec_ at 256 reads 255.
      return std::min(tec_, 255u) | (std::min(rec_, 127u) << CAN_ERR_REC_S) |
             (rec_ >= kPassiveLevel ? CAN_ERR_RP : 0);
    case CAN_O_BIT:
      return bit_;
    case CAN_O_INT: {
      // A status interrupt hides the message objects until it is ended, for instance by reading
      // CANSTS.
      if (statusIntPending_) {
        return CAN_INT_INTID_STS;
      }
      // The lowest-numbered object with an interrupt pending.
      const std::uint32_t pending = objectMaps().intpnd;
      // Bit 0 stands for object 1, hence the + 1: a pending map of 0b1100 reports object 3. Zero
      // is handled apart because __builtin_ctz is undefined for it.
      return pending == 0 ? CAN_INT_INTID_NONE : static_cast<std::uint32_t>(__builtin_ctz(pending)) + 1;
    }
    case CAN_O_TST:
      // The receive pin idles recessive, unless the node holds it dominant.
      return tst_ | (holdsBusDominant() ? 0 : CAN_TST_RX);
    case CAN_O_BRPE:
      return brpe_;
    // Objects 1-16 in the first register of each pair, 17-32 in the second.
    case CAN_O_TXRQ1:
      return objectMaps().txrqst & 0xFFFF;
    case CAN_O_TXRQ2:
      return objectMaps().txrqst >> 16;
    case CAN_O_NWDA1:
      return objectMaps().newdat & 0xFFFF;
    case CAN_O_NWDA2:
      return objectMaps().newdat >> 16;
    case CAN_O_MSG1INT:
      return objectMaps().intpnd & 0xFFFF;
    case CAN_O_MSG2INT:
      return objectMaps().intpnd >> 16;
    case CAN_O_MSG1VAL:
      return objectMaps().msgval & 0xFFFF;
    case CAN_O_MSG2VAL:
      return objectMaps().msgval >> 16;
    default:
      unmodelled(offset, false);
  }
}

void CanController::writeRegister(std::uint32_t offset, std::uint16_t value) {
  if (offset >= kIf1First && offset < kIf1First + 4 * kIfRegs) {
    writeInterface(if_[0], (offset - kIf1First) / 4, value);
    return;
  }
  if (offset >= kIf2First && offset < kIf2First + 4 * kIfRegs) {
    writeInterface(if_[1], (offset - kIf2First) / 4, value);
    return;
  }
  switch (offset) {
    case CAN_O_CTL:
      writeControl(value);
      return;
    case CAN_O_STS:
      // LEC takes any code (7: "no event" marker); TXOK and RXOK only clear.
      lec_ = static_cast<std::uint8_t>(value & CAN_STS_LEC_M);
      txOk_ = txOk_ && (value & CAN_STS_TXOK) != 0;
      rxOk_ = rxOk_ && (value & CAN_STS_RXOK) != 0;
      return;
    case CAN_O_BIT:
    case CAN_O_BRPE:
      // Bit timing changes only with CCE and INIT set.
      if ((ctl_ & (CAN_CTL_CCE | CAN_CTL_INIT)) == (CAN_CTL_CCE | CAN_CTL_INIT)) {
        if (offset == CAN_O_BIT) {
          bit_ = value & 0x7FFF;
          // The tolerance is kept ready for clockTolerancePpm(). A BRPE write leaves it alone,
          // since toleranceOf() does not use the prescaler.
          tolerancePpm_ = toleranceOf(bit_);
        } else {
          brpe_ = value & CAN_BRPE_BRPE_M;
        }
      }
      return;
    case CAN_O_TST:
      writeTest(value);
      return;
    case CAN_O_ERR:
    case CAN_O_INT:
    case CAN_O_TXRQ1:
    case CAN_O_TXRQ2:
    case CAN_O_NWDA1:
    case CAN_O_NWDA2:
    case CAN_O_MSG1INT:
    case CAN_O_MSG2INT:
    case CAN_O_MSG1VAL:
    case CAN_O_MSG2VAL:
      return;  // read-only
    default:
      unmodelled(offset, true);
  }
}

void CanController::writeControl(std::uint16_t value) {
  // The old value is kept to tell a change of INIT or TEST from a write that repeats it.
  const std::uint16_t old = ctl_;
  ctl_ = value & kCtlWritable;
  // Runs before the loopback check below, which has to see test mode as already ended.
  if ((ctl_ & CAN_CTL_TEST) == 0) {
    tst_ = 0;  // leaving test mode ends every test function
    basicTx_ = false;
    if (mutedEvent_) {
      ctx_.timeline.cancel(*mutedEvent_);
      mutedEvent_.reset();
    }
  }
  // Only clearing INIT while bus-off starts recovery, and the count begins at 0 each time.
  if ((old & CAN_CTL_INIT) != 0 && (ctl_ & CAN_CTL_INIT) == 0 && busOff_) {
    recoverySequences_ = 0;
    startRecovery();
  }
  // Setting INIT again stops a recovery under way; its progress is lost, as the next start counts
  // from 0.
  if ((ctl_ & CAN_CTL_INIT) != 0 && recoveryEvent_) {
    ctx_.timeline.cancel(*recoveryEvent_);
    recoveryEvent_.reset();
  }
  // loopbackEvent_ is dereferenced unchecked, so it must be set whenever looping_ is.
  if (!loopback() && looping_) {
    // The loopback transfer is abandoned; its request stays pending.
    ctx_.timeline.cancel(*loopbackEvent_);
    loopbackEvent_.reset();
    looping_.reset();
  }
  // Runs on every write, since the interrupt enable bits may have changed even if nothing else
  // did.
  updateIrq();
  // The exclusive-or leaves the bits that differ. A write that changes only IE, for example, does
  // not disturb the bus.
  if (((old ^ ctl_) & (CAN_CTL_INIT | CAN_CTL_TEST)) != 0) {
    notifyMedium();
    scheduleLoopback();
  }
}

// Ignored outside test mode, so TEST has to be set in CANCTL first. Work that belongs to a mode
// just switched off is dropped before anything new is scheduled.
void CanController::writeTest(std::uint16_t value) {
  if ((ctl_ & CAN_CTL_TEST) == 0) {
    return;
  }
  // The RX bit is not stored; readRegister() works it out on each read.
  tst_ = value & (CAN_TST_LBACK | CAN_TST_SILENT | CAN_TST_BASIC | CAN_TST_TX_M);
  if (transmitPin() != CAN_TST_TX_RECESSIVE && mutedEvent_) {
    ctx_.timeline.cancel(*mutedEvent_);
    mutedEvent_.reset();
  }
  if (!basic()) {
    basicTx_ = false;
  }
  if (!loopback() && looping_) {
    ctx_.timeline.cancel(*loopbackEvent_);
    loopbackEvent_.reset();
    looping_.reset();
  }
  notifyMedium();
  scheduleLoopback();
  scheduleMutedAttempt();
}

// --- state for tests ------------------------------------------------------------

const CanController::MessageObject& CanController::object(unsigned number) const {
  // Numbers run from 1 to 32 as in the registers, while ram_ is indexed from 0. Unlike
  // objectNumber(), this does not wrap 0 or 33.
  if (number < 1 || number > kObjects) {
    throwModelFault(name() + ": no message object " + std::to_string(number), base());
  }
  return ram_[number - 1];
}

bool CanController::inInit() const { return (ctl_ & CAN_CTL_INIT) != 0; }
bool CanController::loopback() const {
  return (ctl_ & CAN_CTL_TEST) != 0 && (tst_ & CAN_TST_LBACK) != 0;
}
bool CanController::basic() const {
  return (ctl_ & CAN_CTL_TEST) != 0 && (tst_ & CAN_TST_BASIC) != 0;
}
// Returns 0 outside test mode, the same value as for a pin the controller drives itself.
std::uint16_t CanController::transmitPin() const {
  return (ctl_ & CAN_CTL_TEST) != 0 ? static_cast<std::uint16_t>(tst_ & CAN_TST_TX_M) : 0;
}
bool CanController::silent() const {
  return (ctl_ & CAN_CTL_TEST) != 0 && (tst_ & CAN_TST_SILENT) != 0;
}

namespace {
// Clocks per time quantum, and quanta per bit.
struct BitTiming {
  std::uint64_t prescaler;
  std::uint64_t quanta;
};
// The register fields hold one less than their meaning, and BRPE supplies the prescaler bits above
// BRP's six. With BRP 1, BRPE 0 gives a prescaler of 2 and BRPE 1 gives 64 + 1 + 1 = 66.
BitTiming decode(std::uint16_t bit, std::uint16_t brpe) {
  const std::uint64_t brp =
      ((static_cast<std::uint64_t>(brpe & CAN_BRPE_BRPE_M) << 6) | (bit & CAN_BIT_BRP_M)) + 1;
  const std::uint64_t tseg1 = ((bit & CAN_BIT_TSEG1_M) >> CAN_BIT_TSEG1_S) + 1;
  const std::uint64_t tseg2 = ((bit & CAN_BIT_TSEG2_M) >> CAN_BIT_TSEG2_S) + 1;
  // The extra 1 is the synchronisation segment, which is always one quantum long and has no field.
  return BitTiming{brp, 1 + tseg1 + tseg2};
}
}  // namespace

std::uint32_t CanController::bitRate() const {
  const BitTiming t = decode(bit_, brpe_);
  const std::uint64_t clocksPerBit = t.prescaler * t.quanta;
  const std::uint64_t hz = ctx_.clock.systemClockHz();
  // Adding half the divisor rounds to the nearest hertz. The divisor cannot be 0, as the prescaler
  // is at least 1 and the quanta at least 3. 16 MHz with the reset timing gives 16000000 / 16 =
  // 1000000.
  return static_cast<std::uint32_t>((hz + clocksPerBit / 2) / clocksPerBit);
}

std::int32_t CanController::clockDeviationPpm() const { return ctx_.clock.clockDeviationPpm(); }

std::uint32_t CanController::toleranceOf(std::uint16_t bit) {
  // The first member is a fixed 1, so the result depends on the two segments and the jump width
  // but not on BRP.
  const tCANBitTiming timing = {1, ((bit & CAN_BIT_TSEG1_M) >> CAN_BIT_TSEG1_S) + 1u,
                                ((bit & CAN_BIT_TSEG2_M) >> CAN_BIT_TSEG2_S) + 1u,
                                ((bit & CAN_BIT_SJW_M) >> CAN_BIT_SJW_S) + 1u};
  return CANTimingTolerancePpm(timing);
}

Picos CanController::bitTimes(std::uint64_t bits) const {
  const BitTiming t = decode(bit_, brpe_);
  // Multiplying before dividing keeps the precision, and 128 bits hold the product: times 10^12,
  // 64 bits would overflow beyond about 18.4 million clocks. The division truncates once, so ask
  // for a whole span instead of adding up single bits. At 16 MHz with the reset timing, 11 bits
  // are 176 clocks or 11000000 ps.
  const unsigned __int128 clocks = static_cast<unsigned __int128>(bits) * t.prescaler * t.quanta;
  return static_cast<Picos>(clocks * kPicosPerSecond / ctx_.clock.systemClockHz());
}

}  // namespace bench

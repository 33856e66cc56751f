#include "can.h"

#include <algorithm>
#include <cstdio>

#include "inc/hw_can.h"
#include "inc/hw_memmap.h"

namespace bench {
namespace {

// Interface register index within a set, from IFnCRQ.
enum IfReg : unsigned {
  kCrq = 0,
  kCmsk,
  kMsk1,
  kMsk2,
  kArb1,
  kArb2,
  kMctl,
  kDa1,
  kDa2,
  kDb1,
  kDb2,
  kIfRegs
};

constexpr std::uint32_t kIf1First = CAN_O_IF1CRQ;
constexpr std::uint32_t kIf2First = CAN_O_IF2CRQ;
constexpr std::uint16_t kCtlWritable = CAN_CTL_INIT | CAN_CTL_IE | CAN_CTL_SIE | CAN_CTL_EIE |
                                       CAN_CTL_DAR | CAN_CTL_CCE | CAN_CTL_TEST;
constexpr std::uint16_t kMsk2Writable = CAN_IF1MSK2_MXTD | CAN_IF1MSK2_MDIR | CAN_IF1MSK2_IDMSK_M;
constexpr std::uint16_t kMctlWritable = 0xFF8F;
constexpr std::uint16_t kBitReset = 0x2301;
constexpr std::uint32_t kId29 = 0x1FFFFFFF;
constexpr std::uint32_t kStandardIdBits = 0x1FFC0000;  // ID 28:18

}  // namespace

// --- message objects --------------------------------------------------------

bool CanController::MessageObject::valid() const { return (arb2 & CAN_IF1ARB2_MSGVAL) != 0; }
bool CanController::MessageObject::transmitObject() const { return (arb2 & CAN_IF1ARB2_DIR) != 0; }
bool CanController::MessageObject::extended() const { return (arb2 & CAN_IF1ARB2_XTD) != 0; }
std::uint32_t CanController::MessageObject::idField() const {
  return (static_cast<std::uint32_t>(arb2 & CAN_IF1ARB2_ID_M) << 16) | arb1;
}
std::uint32_t CanController::MessageObject::maskField() const {
  return (static_cast<std::uint32_t>(msk2 & CAN_IF1MSK2_IDMSK_M) << 16) | msk1;
}
std::uint32_t CanController::MessageObject::id() const {
  return extended() ? idField() : (idField() >> 18) & 0x7FF;
}
std::uint8_t CanController::MessageObject::dlc() const {
  return static_cast<std::uint8_t>(mctl & CAN_IF1MCTL_DLC_M);
}
bool CanController::MessageObject::newData() const { return (mctl & CAN_IF1MCTL_NEWDAT) != 0; }
bool CanController::MessageObject::lost() const { return (mctl & CAN_IF1MCTL_MSGLST) != 0; }
bool CanController::MessageObject::interruptPending() const {
  return (mctl & CAN_IF1MCTL_INTPND) != 0;
}
bool CanController::MessageObject::transmitRequested() const {
  return (mctl & CAN_IF1MCTL_TXRQST) != 0;
}

// --- construction -------------------------------------------------------------

CanController::CanController(std::uint32_t base, unsigned irq, std::uint32_t peripheralId,
                             ChipContext& ctx)
    : Peripheral(base == CAN1_BASE ? "CAN1" : "CAN0", base),
      ctx_(ctx),
      irq_(irq),
      peripheralId_(peripheralId) {
  reset();
}

CanController::~CanController() { cancelEvents(); }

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
  cancelEvents();
  ctl_ = CAN_CTL_INIT;
  lec_ = 0;
  txOk_ = false;
  rxOk_ = false;
  busOff_ = false;
  tec_ = 0;
  rec_ = 0;
  bit_ = kBitReset;
  brpe_ = 0;
  tst_ = 0;
  statusIntPending_ = false;
  if_ = {};
  ram_ = {};
  offered_.reset();
  onBus_.reset();
  looping_.reset();
  basicTx_ = false;
  shiftRegister_.reset();
  loopbackFrames_ = 0;
  updateIrq();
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

void CanController::checkAccess(std::uint32_t offset, unsigned size, bool isWrite) const {
  if (offset % size != 0) {
    throwModelFault(name() + ": misaligned access", base() + offset);
  }
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwModelFault(name() + (isWrite ? ": write" : ": read") + " with its clock gated",
                    base() + offset);
  }
}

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
  checkAccess(offset, size, false);
  const std::uint32_t word = offset & ~3u;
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

void CanController::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  checkAccess(offset, size, true);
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
  const std::uint32_t merged = (current & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
  writeRegister(word, static_cast<std::uint16_t>(merged));
}

std::uint16_t CanController::statusValue() const {
  return static_cast<std::uint16_t>(lec_ | (txOk_ ? CAN_STS_TXOK : 0) | (rxOk_ ? CAN_STS_RXOK : 0) |
                                    (errorPassive() ? CAN_STS_EPASS : 0) |
                                    ((tec_ >= kWarningLevel || rec_ >= kWarningLevel) ? CAN_STS_EWARN : 0) |
                                    (busOff_ ? CAN_STS_BOFF : 0));
}

std::uint32_t CanController::bitmap(unsigned half, std::uint16_t MessageObject::*field,
                                    std::uint16_t bit) const {
  std::uint32_t map = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const MessageObject& o = ram_[half * 16 + i];
    if ((o.*field & bit) != 0) {
      map |= 1u << i;
    }
  }
  return map;
}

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
      return std::min(tec_, 255u) | (std::min(rec_, 127u) << CAN_ERR_REC_S) |
             (rec_ >= kPassiveLevel ? CAN_ERR_RP : 0);
    case CAN_O_BIT:
      return bit_;
    case CAN_O_INT: {
      if (statusIntPending_) {
        return CAN_INT_INTID_STS;
      }
      for (unsigned n = 1; n <= kObjects; ++n) {
        if (ram_[n - 1].interruptPending()) {
          return n;
        }
      }
      return CAN_INT_INTID_NONE;
    }
    case CAN_O_TST:
      // The receive pin idles recessive, unless the node holds it dominant.
      return tst_ | (holdsBusDominant() ? 0 : CAN_TST_RX);
    case CAN_O_BRPE:
      return brpe_;
    case CAN_O_TXRQ1:
    case CAN_O_TXRQ2:
      return bitmap(offset == CAN_O_TXRQ2, &MessageObject::mctl, CAN_IF1MCTL_TXRQST);
    case CAN_O_NWDA1:
    case CAN_O_NWDA2:
      return bitmap(offset == CAN_O_NWDA2, &MessageObject::mctl, CAN_IF1MCTL_NEWDAT);
    case CAN_O_MSG1INT:
    case CAN_O_MSG2INT:
      return bitmap(offset == CAN_O_MSG2INT, &MessageObject::mctl, CAN_IF1MCTL_INTPND);
    case CAN_O_MSG1VAL:
    case CAN_O_MSG2VAL:
      return bitmap(offset == CAN_O_MSG2VAL, &MessageObject::arb2, CAN_IF1ARB2_MSGVAL);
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

std::uint16_t CanController::readInterface(Interface& in, unsigned reg) const {
  const bool busy = interfaceBusy(in);
  const MessageObject& r = busy ? in.before : in.regs;
  switch (reg) {
    case kCrq:
      return static_cast<std::uint16_t>(in.crq | (busy ? CAN_IF1CRQ_BUSY : 0));
    case kCmsk:
      return in.cmsk;
    case kMsk1:
      return r.msk1;
    case kMsk2:
      return r.msk2;
    case kArb1:
      return r.arb1;
    case kArb2:
      return r.arb2;
    case kMctl:
      return r.mctl;
    default: {
      const unsigned i = (reg - kDa1) * 2;
      return static_cast<std::uint16_t>(r.data[i] | (r.data[i + 1] << 8));
    }
  }
}

void CanController::writeInterface(Interface& in, unsigned reg, std::uint16_t value) {
  if (basic() && reg == kCrq) {
    writeBasicRequest(in, value);
    return;
  }
  if (interfaceBusy(in)) {
    return;  // write-protected until the transfer ends
  }
  MessageObject& r = in.regs;
  switch (reg) {
    case kCrq:
      in.crq = value & CAN_IF1CRQ_MNUM_M;
      startTransfer(in, objectNumber(value));
      return;
    case kCmsk:
      in.cmsk = value & 0xFF;
      return;
    case kMsk1:
      r.msk1 = value;
      return;
    case kMsk2:
      r.msk2 = value & kMsk2Writable;
      return;
    case kArb1:
      r.arb1 = value;
      return;
    case kArb2:
      r.arb2 = value;
      return;
    case kMctl:
      r.mctl = value & kMctlWritable;
      return;
    default: {
      const unsigned i = (reg - kDa1) * 2;
      r.data[i] = static_cast<std::uint8_t>(value);
      r.data[i + 1] = static_cast<std::uint8_t>(value >> 8);
      return;
    }
  }
}

bool CanController::interfaceBusy(const Interface& in) const {
  return in.busyEvent.has_value() || (&in == &if_[0] && basicTx_);
}

void CanController::writeBasicRequest(Interface& in, std::uint16_t value) {
  // Basic mode: the message number is not evaluated, BUSY is the request.
  const bool request = (value & CAN_IF1CRQ_BUSY) != 0;
  if (&in == &if_[1]) {
    if (request && shiftRegister_) {
      storeBasic(*shiftRegister_, false);
    }
    return;
  }
  if (request && !basicTx_) {
    // IF1 is the transmit buffer, locked while its frame is pending.
    in.before = in.regs;
    basicTx_ = true;
    pokeTransmitter();
  } else if (!request && basicTx_) {
    basicTx_ = false;  // aborted: a frame on the bus now is not retried
  }
}

void CanController::storeBasic(const CanFrame& frame, bool received) {
  // IF2 is the receive buffer: no acceptance filtering; of the control bits
  // only NEWDAT, MSGLST and the length code take part.
  MessageObject& r = if_[1].regs;
  const std::uint32_t field = frame.extended ? frame.id : frame.id << 18;
  r.arb1 = static_cast<std::uint16_t>(field & 0xFFFF);
  r.arb2 = static_cast<std::uint16_t>((frame.extended ? CAN_IF1ARB2_XTD : 0) | (frame.remote ? CAN_IF1ARB2_DIR : 0) |
                                      ((field >> 16) & CAN_IF1ARB2_ID_M));
  r.data = {};
  std::copy(frame.data.begin(), frame.data.begin() + frame.dataBytes(), r.data.begin());
  std::uint16_t mctl = static_cast<std::uint16_t>(r.mctl & (CAN_IF1MCTL_NEWDAT | CAN_IF1MCTL_MSGLST));
  if (received) {
    if ((mctl & CAN_IF1MCTL_NEWDAT) != 0) {
      mctl |= CAN_IF1MCTL_MSGLST;
    }
    mctl |= CAN_IF1MCTL_NEWDAT;
  }
  r.mctl = static_cast<std::uint16_t>(mctl | frame.dlc);
}

void CanController::startTransfer(Interface& in, unsigned number) {
  // Message RAM changes at once; what the set shows changes only when BUSY
  // clears. The event also ends any skipped wait loop on BUSY exactly then.
  in.before = in.regs;
  transfer(in, number);
  const std::uint32_t hz = ctx_.clock.systemClockHz();
  const Picos busyFor = (static_cast<Picos>(kTransferClocks) * kPicosPerSecond + hz - 1) / hz;
  in.busyEvent = ctx_.timeline.after(busyFor, [&in] { in.busyEvent.reset(); });
}

void CanController::transfer(Interface& in, unsigned number) {
  MessageObject& o = ram_[number - 1];
  MessageObject& r = in.regs;
  const std::uint16_t cmsk = in.cmsk;

  if ((cmsk & CAN_IF1CMSK_WRNRD) != 0) {
    if ((cmsk & CAN_IF1CMSK_MASK) != 0) {
      o.msk1 = r.msk1;
      o.msk2 = r.msk2;
    }
    if ((cmsk & CAN_IF1CMSK_ARB) != 0) {
      o.arb1 = r.arb1;
      o.arb2 = r.arb2;
    }
    if ((cmsk & CAN_IF1CMSK_CONTROL) != 0) {
      o.mctl = r.mctl;
    }
    if ((cmsk & CAN_IF1CMSK_DATAA) != 0) {
      std::copy(r.data.begin(), r.data.begin() + 4, o.data.begin());
    }
    if ((cmsk & CAN_IF1CMSK_DATAB) != 0) {
      std::copy(r.data.begin() + 4, r.data.end(), o.data.begin() + 4);
    }
    // A request through the command mask sets TXRQST (and NEWDAT: new data
    // for the shift register) whatever the control image says.
    if ((cmsk & CAN_IF1CMSK_TXRQST) != 0) {
      o.mctl |= CAN_IF1MCTL_TXRQST | CAN_IF1MCTL_NEWDAT;
    }
    updateIrq();
    if (o.transmitRequested()) {
      pokeTransmitter();
    }
    return;
  }

  // Read: the values copied out are those before clearing.
  if ((cmsk & CAN_IF1CMSK_MASK) != 0) {
    r.msk1 = o.msk1;
    r.msk2 = o.msk2;
  }
  if ((cmsk & CAN_IF1CMSK_ARB) != 0) {
    r.arb1 = o.arb1;
    r.arb2 = o.arb2;
  }
  if ((cmsk & CAN_IF1CMSK_CONTROL) != 0) {
    r.mctl = o.mctl;
  }
  if ((cmsk & CAN_IF1CMSK_DATAA) != 0) {
    std::copy(o.data.begin(), o.data.begin() + 4, r.data.begin());
  }
  if ((cmsk & CAN_IF1CMSK_DATAB) != 0) {
    std::copy(o.data.begin() + 4, o.data.end(), r.data.begin() + 4);
  }
  if ((cmsk & CAN_IF1CMSK_CLRINTPND) != 0) {
    o.mctl &= static_cast<std::uint16_t>(~CAN_IF1MCTL_INTPND);
  }
  if ((cmsk & CAN_IF1CMSK_NEWDAT) != 0) {
    o.mctl &= static_cast<std::uint16_t>(~CAN_IF1MCTL_NEWDAT);
  }
  updateIrq();
}

void CanController::writeControl(std::uint16_t value) {
  const std::uint16_t old = ctl_;
  ctl_ = value & kCtlWritable;
  if ((ctl_ & CAN_CTL_TEST) == 0) {
    tst_ = 0;  // leaving test mode ends every test function
    basicTx_ = false;
    if (mutedEvent_) {
      ctx_.timeline.cancel(*mutedEvent_);
      mutedEvent_.reset();
    }
  }
  if ((old & CAN_CTL_INIT) != 0 && (ctl_ & CAN_CTL_INIT) == 0 && busOff_) {
    recoverySequences_ = 0;
    startRecovery();
  }
  if ((ctl_ & CAN_CTL_INIT) != 0 && recoveryEvent_) {
    ctx_.timeline.cancel(*recoveryEvent_);
    recoveryEvent_.reset();
  }
  if (!loopback() && looping_) {
    // The loopback transfer is abandoned; its request stays pending.
    ctx_.timeline.cancel(*loopbackEvent_);
    loopbackEvent_.reset();
    looping_.reset();
  }
  updateIrq();
  if (((old ^ ctl_) & (CAN_CTL_INIT | CAN_CTL_TEST)) != 0) {
    notifyMedium();
    scheduleLoopback();
  }
}

void CanController::writeTest(std::uint16_t value) {
  if ((ctl_ & CAN_CTL_TEST) == 0) {
    return;
  }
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
std::uint16_t CanController::transmitPin() const {
  return (ctl_ & CAN_CTL_TEST) != 0 ? static_cast<std::uint16_t>(tst_ & CAN_TST_TX_M) : 0;
}
bool CanController::silent() const {
  return (ctl_ & CAN_CTL_TEST) != 0 && (tst_ & CAN_TST_SILENT) != 0;
}

namespace {
struct BitTiming {
  std::uint64_t prescaler;
  std::uint64_t quanta;
};
BitTiming decode(std::uint16_t bit, std::uint16_t brpe) {
  const std::uint64_t brp =
      ((static_cast<std::uint64_t>(brpe & CAN_BRPE_BRPE_M) << 6) | (bit & CAN_BIT_BRP_M)) + 1;
  const std::uint64_t tseg1 = ((bit & CAN_BIT_TSEG1_M) >> CAN_BIT_TSEG1_S) + 1;
  const std::uint64_t tseg2 = ((bit & CAN_BIT_TSEG2_M) >> CAN_BIT_TSEG2_S) + 1;
  return BitTiming{brp, 1 + tseg1 + tseg2};
}
}  // namespace

std::uint32_t CanController::bitRate() const {
  const BitTiming t = decode(bit_, brpe_);
  const std::uint64_t clocksPerBit = t.prescaler * t.quanta;
  const std::uint64_t hz = ctx_.clock.systemClockHz();
  return static_cast<std::uint32_t>((hz + clocksPerBit / 2) / clocksPerBit);
}

Picos CanController::bitTimes(std::uint64_t bits) const {
  const BitTiming t = decode(bit_, brpe_);
  const unsigned __int128 clocks = static_cast<unsigned __int128>(bits) * t.prescaler * t.quanta;
  return static_cast<Picos>(clocks * kPicosPerSecond / ctx_.clock.systemClockHz());
}

// --- the node on the bus ------------------------------------------------------

std::uint32_t CanController::busBitRate() const {
  if (inInit() || busOff_ || (loopback() && !loopsOnBus()) || !ctx_.clock.peripheralClocked(peripheralId_)) {
    return 0;
  }
  return bitRate();
}

// In loopback the node neither acknowledges nor flags others' frames: it
// does not hear them.
bool CanController::drivesBus() const {
  return !silent() && !loopback() && transmitPin() == CAN_TST_TX_CANCTL;
}

bool CanController::holdsBusDominant() const {
  const std::uint16_t pin = transmitPin();
  return pin == CAN_TST_TX_DOMINANT || pin == CAN_TST_TX_SAMPLE;
}

bool CanController::acknowledgesOwnFrames() const { return loopback(); }

bool CanController::loopsOnBus() const { return loopback() && !silent() && medium() != nullptr; }

bool CanController::errorPassive() const { return tec_ >= kPassiveLevel || rec_ >= kPassiveLevel; }

std::optional<unsigned> CanController::pendingTransmitObject() const {
  if (basic()) {
    return basicTx_ ? std::optional<unsigned>(kBasicBuffer) : std::nullopt;
  }
  for (unsigned n = 1; n <= kObjects; ++n) {
    const MessageObject& o = ram_[n - 1];
    if (o.valid() && o.transmitRequested()) {
      return n;
    }
  }
  return std::nullopt;
}

const CanController::MessageObject& CanController::transmitSource(unsigned n) const {
  return n == kBasicBuffer ? if_[0].regs : ram_[n - 1];
}

CanFrame CanController::frameOf(const MessageObject& o) const {
  CanFrame f;
  f.id = o.id();
  f.extended = o.extended();
  f.remote = !o.transmitObject();  // a receive object with TXRQST asks by remote frame
  f.dlc = o.dlc();
  f.data = o.data;
  return f;
}

std::optional<CanFrame> CanController::frameToSend() {
  offered_.reset();
  if (busBitRate() == 0 || silent() || looping_ || transmitPin() != CAN_TST_TX_CANCTL) {
    return std::nullopt;
  }
  const std::optional<unsigned> n = pendingTransmitObject();
  if (!n) {
    return std::nullopt;
  }
  offered_ = Transmission{*n, frameOf(transmitSource(*n))};
  return offered_->frame;
}

void CanController::loadShiftRegister(const Transmission& t) {
  shiftRegister_ = t.frame;
  if (t.object == kBasicBuffer) {
    return;
  }
  MessageObject& o = ram_[t.object - 1];
  if (o.transmitObject()) {
    o.mctl &= static_cast<std::uint16_t>(~CAN_IF1MCTL_NEWDAT);
  }
}

void CanController::endAttempt(const Transmission& t, bool done) {
  if (t.object == kBasicBuffer) {
    basicTx_ = basicTx_ && !done;
    return;
  }
  MessageObject& o = ram_[t.object - 1];
  // For a transmit object NEWDAT set again means new data to send; a
  // receive object's NEWDAT is about received data.
  if (done && !(o.transmitObject() && o.newData())) {
    o.mctl &= static_cast<std::uint16_t>(~CAN_IF1MCTL_TXRQST);
  }
}

void CanController::transmissionStarted() {
  onBus_ = offered_;
  offered_.reset();
  if (onBus_) {
    loadShiftRegister(*onBus_);
  }
}

void CanController::arbitrationLost() {
  if (!offered_) {
    return;
  }
  const Transmission t = *offered_;
  offered_.reset();
  // The frame was in the shift register; under DAR it is not tried again.
  loadShiftRegister(t);
  endAttempt(t, (ctl_ & CAN_CTL_DAR) != 0);
}

void CanController::transmissionEnded(TxResult result) {
  if (!onBus_) {
    return;  // reset while the frame was on the bus
  }
  const Transmission t = *onBus_;
  onBus_.reset();
  if (loopback()) {
    // What the bus made of the frame does not reach the node: it received
    // its own frame whole.
    completeTransmission(t);
    transmitSucceeded();
    ++loopbackFrames_;
    store(t.frame);
    receiveSucceeded();
    return;
  }
  switch (result) {
    case TxResult::Ok:
      completeTransmission(t);
      transmitSucceeded();
      break;
    case TxResult::AckError:
    case TxResult::BitError:
      endAttempt(t, (ctl_ & CAN_CTL_DAR) != 0);
      busError(result == TxResult::AckError ? CAN_STS_LEC_ACK : CAN_STS_LEC_BIT1, true);
      break;
  }
}

void CanController::completeTransmission(const Transmission& t) {
  endAttempt(t, true);
  if (t.object == kBasicBuffer) {
    return;
  }
  MessageObject& o = ram_[t.object - 1];
  if (o.valid() && (o.mctl & CAN_IF1MCTL_TXIE) != 0) {
    o.mctl |= CAN_IF1MCTL_INTPND;
  }
}

void CanController::frameReceived(const CanFrame& frame) {
  if (loopback()) {
    return;  // the receive pin is ignored
  }
  store(frame);
  receiveSucceeded();
}

void CanController::receiveError() {
  if (!loopback()) {
    busError(CAN_STS_LEC_STUFF, false);
  }
}

bool CanController::accepts(const MessageObject& o, const CanFrame& frame) const {
  if (!o.valid()) {
    return false;
  }
  const bool useMask = (o.mctl & CAN_IF1MCTL_UMASK) != 0;
  const bool maskXtd = (o.msk2 & CAN_IF1MSK2_MXTD) != 0;
  const bool maskDir = (o.msk2 & CAN_IF1MSK2_MDIR) != 0;
  // Data frames are for receive objects, remote frames for transmit objects.
  if ((!useMask || maskDir) && frame.remote != o.transmitObject()) {
    return false;
  }
  if ((!useMask || maskXtd) && frame.extended != o.extended()) {
    return false;
  }
  const std::uint32_t field = frame.extended ? frame.id : frame.id << 18;
  std::uint32_t compared = useMask ? o.maskField() : kId29;
  if (!frame.extended) {
    compared &= kStandardIdBits;
  }
  return ((field ^ o.idField()) & compared) == 0;
}

void CanController::store(const CanFrame& frame) {
  shiftRegister_ = frame;
  if (basic()) {
    storeBasic(frame, true);
    return;
  }
  // The first matching object takes the frame; within a FIFO (EOB clear)
  // a full member passes it on, and the last one is overwritten.
  std::optional<unsigned> chosen;
  std::optional<unsigned> lastMatch;
  for (unsigned n = 1; n <= kObjects; ++n) {
    const MessageObject& o = ram_[n - 1];
    if (!accepts(o, frame)) {
      continue;
    }
    if (!o.newData() || (o.mctl & CAN_IF1MCTL_EOB) != 0) {
      chosen = n;
      break;
    }
    lastMatch = n;
  }
  if (!chosen) {
    chosen = lastMatch;
  }
  if (!chosen) {
    return;
  }
  MessageObject& o = ram_[*chosen - 1];

  if (frame.remote && o.transmitObject()) {
    if ((o.mctl & CAN_IF1MCTL_RMTEN) != 0) {
      // Answered with the object's data; nothing else changes.
      o.mctl |= CAN_IF1MCTL_TXRQST;
      pokeTransmitter();
      return;
    }
    if ((o.mctl & CAN_IF1MCTL_UMASK) == 0) {
      return;  // ignored, its request left as it was
    }
    // With the mask in use the request is dropped and the frame is stored
    // like a data frame, its data field left as it was.
    o.mctl &= static_cast<std::uint16_t>(~CAN_IF1MCTL_TXRQST);
  }
  // A receive object whose mask leaves direction out (UMASK without MDIR)
  // also takes a matching remote frame: identifier and length code are
  // stored and NEWDAT set, but a remote frame has no data field, so the
  // object keeps the bytes of the frame before it.
  if ((o.mctl & CAN_IF1MCTL_UMASK) != 0) {
    const std::uint32_t field = frame.extended ? frame.id : frame.id << 18;
    o.arb1 = static_cast<std::uint16_t>(field & 0xFFFF);
    o.arb2 = static_cast<std::uint16_t>((o.arb2 & (CAN_IF1ARB2_MSGVAL | CAN_IF1ARB2_DIR)) |
                                        (frame.extended ? CAN_IF1ARB2_XTD : 0) |
                                        ((field >> 16) & CAN_IF1ARB2_ID_M));
  }
  if (!frame.remote) {
    o.data = {};
    std::copy(frame.data.begin(), frame.data.begin() + frame.dataBytes(), o.data.begin());
  }
  std::uint16_t mctl = static_cast<std::uint16_t>((o.mctl & ~CAN_IF1MCTL_DLC_M) | frame.dlc);
  if ((mctl & CAN_IF1MCTL_NEWDAT) != 0) {
    mctl |= CAN_IF1MCTL_MSGLST;
  }
  mctl |= CAN_IF1MCTL_NEWDAT;
  if ((mctl & CAN_IF1MCTL_RXIE) != 0) {
    mctl |= CAN_IF1MCTL_INTPND;
  }
  o.mctl = mctl;
}

// --- status, counters, interrupt --------------------------------------------------

void CanController::transmitSucceeded() {
  const bool wasWarning = tec_ >= kWarningLevel || rec_ >= kWarningLevel;
  txOk_ = true;
  lec_ = CAN_STS_LEC_NONE;
  if (tec_ > 0) {
    --tec_;
  }
  afterCounterChange(wasWarning, busOff_);
  raiseStatusInterrupt(true, false);
  updateIrq();
}

void CanController::receiveSucceeded() {
  const bool wasWarning = tec_ >= kWarningLevel || rec_ >= kWarningLevel;
  rxOk_ = true;
  lec_ = CAN_STS_LEC_NONE;
  if (rec_ > 127) {
    rec_ = 119;
  } else if (rec_ > 0) {
    --rec_;
  }
  afterCounterChange(wasWarning, busOff_);
  raiseStatusInterrupt(true, false);
  updateIrq();
}

void CanController::busError(std::uint8_t lec, bool transmitter) {
  const bool wasWarning = tec_ >= kWarningLevel || rec_ >= kWarningLevel;
  const bool wasBusOff = busOff_;
  lec_ = lec;
  if (transmitter) {
    // An error-passive sender that only misses the acknowledgement keeps
    // its count: alone on a bus it retries for ever without going bus-off.
    if (!(lec == CAN_STS_LEC_ACK && errorPassive())) {
      tec_ += 8;
    }
    if (tec_ >= kBusOffLevel && !busOff_) {
      busOff_ = true;
      ctl_ |= CAN_CTL_INIT;
      notifyMedium();
    }
  } else if (rec_ < 255) {
    ++rec_;
  }
  afterCounterChange(wasWarning, wasBusOff);
  raiseStatusInterrupt(false, true);
  updateIrq();
}

void CanController::afterCounterChange(bool wasWarning, bool wasBusOff) {
  const bool warning = tec_ >= kWarningLevel || rec_ >= kWarningLevel;
  if ((ctl_ & CAN_CTL_EIE) != 0 && (warning != wasWarning || busOff_ != wasBusOff)) {
    statusIntPending_ = true;
  }
}

void CanController::raiseStatusInterrupt(bool fromTransfer, bool fromError) {
  if ((ctl_ & CAN_CTL_SIE) != 0 && (fromTransfer || fromError)) {
    statusIntPending_ = true;
  }
}

void CanController::updateIrq() {
  bool pending = statusIntPending_;
  for (const MessageObject& o : ram_) {
    pending = pending || o.interruptPending();
  }
  const bool asserted = (ctl_ & CAN_CTL_IE) != 0 && pending;
  if (asserted != lineAsserted_) {
    lineAsserted_ = asserted;
    ctx_.lines.setLine(irq_, asserted);
  }
}

// --- transmission without a bus: loopback; bus-off recovery -------------------------

void CanController::pokeTransmitter() {
  if (transmitPin() == CAN_TST_TX_RECESSIVE) {
    scheduleMutedAttempt();
  } else if (loopback() && !loopsOnBus()) {
    scheduleLoopback();
  } else {
    notifyMedium();
  }
}

void CanController::scheduleMutedAttempt() {
  if (mutedEvent_ || transmitPin() != CAN_TST_TX_RECESSIVE || busBitRate() == 0 || loopback()) {
    return;
  }
  const std::optional<unsigned> n = pendingTransmitObject();
  if (!n) {
    return;
  }
  // The start of frame, then an error flag, its delimiter and intermission.
  mutedEvent_ = ctx_.timeline.after(bitTimes(1 + 6 + 8 + FrameBits::kIntermission), [this, n] {
    mutedEvent_.reset();
    if (transmitPin() != CAN_TST_TX_RECESSIVE || busBitRate() == 0 || pendingTransmitObject() != n) {
      scheduleMutedAttempt();
      return;  // the attempt never started
    }
    const Transmission t{*n, frameOf(transmitSource(*n))};
    loadShiftRegister(t);
    endAttempt(t, (ctl_ & CAN_CTL_DAR) != 0);
    busError(CAN_STS_LEC_BIT0, true);
    scheduleMutedAttempt();
  });
}

void CanController::scheduleLoopback() {
  if (looping_ || !loopback() || loopsOnBus() || inInit()) {
    return;
  }
  const std::optional<unsigned> n = pendingTransmitObject();
  if (!n) {
    return;
  }
  const CanFrame frame = frameOf(transmitSource(*n));
  looping_ = Transmission{*n, frame};
  loadShiftRegister(*looping_);
  const FrameBits bits = frameBits(frame);
  // The frame is valid at the end of end of frame; the next one may start
  // after intermission.
  loopbackEvent_ = ctx_.timeline.after(bitTimes(bits.throughEndOfFrame()), [this, frame] {
    loopbackEvent_.reset();
    const Transmission t = *looping_;
    completeTransmission(t);
    transmitSucceeded();
    ++loopbackFrames_;
    store(frame);
    receiveSucceeded();
    loopbackEvent_ = ctx_.timeline.after(bitTimes(FrameBits::kIntermission), [this] {
      loopbackEvent_.reset();
      looping_.reset();
      scheduleLoopback();
    });
  });
}

void CanController::startRecovery() {
  // Each sequence of 11 recessive bits writes LEC 5 (bit-0 error), so the
  // CPU can watch the recovery proceed; the 128th ends bus-off.
  recoveryEvent_ = ctx_.timeline.after(bitTimes(kRecoveryBits / kRecoverySequences), [this] {
    recoveryEvent_.reset();
    ++recoverySequences_;
    lec_ = CAN_STS_LEC_BIT0;
    raiseStatusInterrupt(false, true);
    if (recoverySequences_ < kRecoverySequences) {
      updateIrq();
      startRecovery();
      return;
    }
    recoverySequences_ = 0;
    const bool wasWarning = tec_ >= kWarningLevel || rec_ >= kWarningLevel;
    busOff_ = false;
    tec_ = 0;
    rec_ = 0;
    afterCounterChange(wasWarning, true);
    updateIrq();
    notifyMedium();
  });
}

}  // namespace bench

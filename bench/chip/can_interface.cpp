// The interface register sets and their transfers to and from message RAM,
// and their part in basic mode.
#include "can.h"

#include <algorithm>

#include "can_layout.h"
#include "inc/hw_can.h"

namespace bench {
namespace {

constexpr std::uint16_t kMsk2Writable = CAN_IF1MSK2_MXTD | CAN_IF1MSK2_MDIR | CAN_IF1MSK2_IDMSK_M;
constexpr std::uint16_t kMctlWritable = 0xFF8F;

}  // namespace

using namespace can_layout;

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
  MessageObject& o = changeObject(number);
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

}  // namespace bench

// Message objects: their fields, acceptance filtering and how a received
// frame is stored.
#include "can.h"

#include <algorithm>

#include "inc/hw_can.h"

namespace bench {
namespace {

constexpr std::uint32_t kId29 = 0x1FFFFFFF;
constexpr std::uint32_t kStandardIdBits = 0x1FFC0000;  // ID 28:18

}  // namespace

// --- message objects --------------------------------------------------------

std::uint32_t CanController::MessageObject::idField() const {
  return (static_cast<std::uint32_t>(arb2 & CAN_IF1ARB2_ID_M) << 16) | arb1;
}
std::uint32_t CanController::MessageObject::maskField() const {
  return (static_cast<std::uint32_t>(msk2 & CAN_IF1MSK2_IDMSK_M) << 16) | msk1;
}
std::uint32_t CanController::MessageObject::id() const {
  return extended() ? idField() : (idField() >> 18) & 0x7FF;
}

// --- receiving -----------------------------------------------------------------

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
  MessageObject& o = changeObject(*chosen);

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

}  // namespace bench

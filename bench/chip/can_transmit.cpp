// The controller as a node on the bus: what it offers, how each attempt
// ends, fault confinement, the interrupt line, and transmission without a
// bus (loopback, a muted pin) and bus-off recovery.
#include "can.h"

#include <algorithm>

#include "inc/hw_can.h"

namespace bench {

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

// The pin's output follows the controller only while the test register
// leaves it alone; the loop inside works either way.
bool CanController::loopsOnBus() const {
  return loopback() && !silent() && medium() != nullptr && transmitPin() == CAN_TST_TX_CANCTL;
}

bool CanController::errorPassive() const { return tec_ >= kPassiveLevel || rec_ >= kPassiveLevel; }

std::optional<unsigned> CanController::pendingTransmitObject() const {
  if (basic()) {
    return basicTx_ ? std::optional<unsigned>(kBasicBuffer) : std::nullopt;
  }
  // The lowest-numbered valid object with a request.
  const ObjectMaps& maps = objectMaps();
  const std::uint32_t requested = maps.txrqst & maps.msgval;
  if (requested == 0) return std::nullopt;
  return static_cast<unsigned>(__builtin_ctz(requested)) + 1;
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

bool CanController::hasFrameToSend() const {
  return busBitRate() != 0 && !silent() && !looping_ && transmitPin() == CAN_TST_TX_CANCTL &&
         pendingTransmitObject().has_value();
}

std::optional<CanFrame> CanController::frameToSend() {
  offered_.reset();
  if (!hasFrameToSend()) {
    return std::nullopt;
  }
  const std::optional<unsigned> n = pendingTransmitObject();
  offered_ = Transmission{*n, frameOf(transmitSource(*n))};
  return offered_->frame;
}

void CanController::loadShiftRegister(const Transmission& t) {
  shiftRegister_ = t.frame;
  if (t.object == kBasicBuffer) {
    return;
  }
  MessageObject& o = changeObject(t.object);
  if (o.transmitObject()) {
    o.mctl &= static_cast<std::uint16_t>(~CAN_IF1MCTL_NEWDAT);
  }
}

void CanController::endAttempt(const Transmission& t, bool done) {
  if (t.object == kBasicBuffer) {
    basicTx_ = basicTx_ && !done;
    return;
  }
  MessageObject& o = changeObject(t.object);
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
  MessageObject& o = changeObject(t.object);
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
  const bool asserted = (ctl_ & CAN_CTL_IE) != 0 && (statusIntPending_ || objectMaps().intpnd != 0);
  if (asserted != lineAsserted_) {
    lineAsserted_ = asserted;
    ctx_.lines.setLine(irq_, asserted);
  }
}

// --- transmission without a bus: loopback; bus-off recovery -------------------------

void CanController::pokeTransmitter() {
  if (loopback() && !loopsOnBus()) {
    scheduleLoopback();
  } else if (transmitPin() == CAN_TST_TX_RECESSIVE) {
    scheduleMutedAttempt();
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
      pokeTransmitter();  // the mode may have changed meanwhile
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

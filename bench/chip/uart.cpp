/*
 * Simulates one UART by whole characters: each is a timeline event set for the end of its frame,
 * not a series of bits. Firmware writes to DR fill txFifo_, startTransmit moves one byte at a time
 * into txShift_, and endTransmit hands it to emit or, in loopback, to receive. Bytes from the test
 * wait in lineQueue_ and reach receive through lineReceive. The UART's own timing comes from
 * bitTime, which uses the divisors latched by the last LCRH write. Raw interrupt bits collect in
 * ris_, and updateLine must follow a change to ris_ or im_ to carry it to the interrupt line.
 */
#include "uart.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "inc/hw_uart.h"

namespace bench {

namespace {
constexpr std::uint32_t kPioscHz = 16000000;
constexpr std::size_t kFifoDepth = 16;
// IFLS selections 0-4: 1/8, 1/4, 1/2, 3/4 and 7/8 of the 16 entries.
constexpr std::array<std::size_t, 5> kLevels = {2, 4, 8, 12, 14};
// Quiet time before the receive timeout, in bit times: at 9600 baud about 3.3 ms.
constexpr unsigned kTimeoutBits = 32;

constexpr std::uint32_t kImMask = 0x17F2;  // 9BIT, OE, BE, PE, FE, RT, TX, RX, CTSM
constexpr std::uint32_t kCtlMask = 0xCBBF;
// Setting one of these in CTL throws, so that a test cannot pass on behaviour that is not
// simulated.
constexpr std::uint32_t kCtlUnmodelled =
    UART_CTL_SIREN | UART_CTL_SIRLP | UART_CTL_SMART | UART_CTL_RTSEN | UART_CTL_CTSEN;
constexpr std::uint32_t kPp = UART_PP_NB | UART_PP_SC;

// Identification registers from 0xFD0 up: PeriphID4-7, PeriphID0-3, PCellID0-3.
constexpr std::array<std::uint32_t, 12> kIds = {0x00, 0x00, 0x00, 0x00, 0x60, 0x00,
                                                0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};

// One second in picoseconds, held in 128 bits so that the rate products below are worked out in
// that width.
constexpr unsigned __int128 kPs = 1'000'000'000'000ULL;
}  // namespace

Uart::Uart(unsigned index, std::uint32_t base, unsigned irq, std::uint32_t peripheralId, ChipContext& ctx)
    : Peripheral("UART" + std::to_string(index), base), irq_(irq), peripheralId_(peripheralId), ctx_(ctx) {}

// The callbacks capture this, so none may stay on the timeline. cancelEvents leaves lineEvent_
// alone because a reset must not stop the peer; here it has to go too.
Uart::~Uart() {
  cancelEvents();
  if (lineEvent_) {
    ctx_.timeline.cancel(*lineEvent_);
  }
}

// A handle holds a value only while its event is pending, so each is emptied on cancel, just as
// each callback empties its own first.
void Uart::cancelEvents() {
  if (txEvent_) {
    ctx_.timeline.cancel(*txEvent_);
    txEvent_.reset();
  }
  if (rxTimeoutEvent_) {
    ctx_.timeline.cancel(*rxTimeoutEvent_);
    rxTimeoutEvent_.reset();
  }
  if (breakEvent_) {
    ctx_.timeline.cancel(*breakEvent_);
    breakEvent_.reset();
  }
}

void Uart::reset() {
  // The peer keeps driving the receive line; everything inside the UART
  // returns to its reset state, and a break it was sending ends.
  if (break_ && !break_->looped && ctx_.timeline.now() > break_->start) {
    // The break is recorded up to now, since endBreak will not see it any more. A character cut
    // off in the shift register is not recorded: emit runs only at the end of a frame.
    emit(LineByte{0, break_->start, ctx_.timeline.now(), true});
  }
  break_.reset();
  cancelEvents();
  rsr_ = 0;
  ilpr_ = 0;
  ibrd_ = fbrd_ = ibrdUsed_ = fbrdUsed_ = 0;
  lcrh_ = 0;
  // Both directions are enabled but UARTEN is not, so nothing moves until firmware sets it.
  ctl_ = UART_CTL_RXE | UART_CTL_TXE;
  ifls_ = UART_IFLS_RX4_8 | UART_IFLS_TX4_8;
  im_ = 0;
  ris_ = 0;
  dmactl_ = 0;
  addr9_ = 0;
  amask9_ = 0xFF;
  cc_ = 0;
  txFifo_.clear();
  txShift_.reset();
  // lastBitTime_, lineQueue_ and lineFreeAt_ are kept, so the peer goes on sending at the last
  // known rate.
  rxFifo_.clear();
  overrunPending_ = false;
  overrunSeen_ = false;
  updateLine();
}

// ---- Register access ----

void Uart::fault(const std::string& what, std::uint32_t offset) const {
  throwModelFault(name() + ": " + what, base() + offset);
}

void Uart::checkAccess(std::uint32_t offset, unsigned size) const {
  // The clock is checked first: an access to an unclocked UART is a bus error whatever its
  // alignment or size.
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwBusError(name() + ": access while the peripheral clock is off", base() + offset);
  }
  if ((offset & 3) != 0 || (size != 1 && size != 2 && size != 4)) {
    fault("unaligned access", offset);
  }
}

std::uint32_t Uart::read(std::uint32_t offset, unsigned size) {
  checkAccess(offset, size);
  if (offset >= UART_O_PERIPHID4 && offset <= UART_O_PCELLID3) {
    // checkAccess has made sure of the alignment, so the division is exact: offset 0xFE0 gives
    // kIds[4].
    return kIds[(offset - UART_O_PERIPHID4) / 4];
  }
  switch (offset) {
    case UART_O_DR: {
      // Reading takes the character out of the FIFO and can clear the receive interrupts, hence
      // the line update.
      const std::uint32_t v = readData();
      updateLine();
      return v;
    }
    case UART_O_RSR: return rsr_;
    case UART_O_FR: return flags();
    case UART_O_ILPR: return ilpr_;
    case UART_O_IBRD: return ibrd_;
    case UART_O_FBRD: return fbrd_;
    case UART_O_LCRH: return lcrh_;
    case UART_O_CTL: return ctl_;
    case UART_O_IFLS: return ifls_;
    case UART_O_IM: return im_;
    case UART_O_RIS: return ris_;
    case UART_O_MIS: return ris_ & im_;
    case UART_O_ICR: return 0;  // write-one-to-clear; reads as zero
    case UART_O_DMACTL: return dmactl_;
    case UART_O_9BITADDR: return addr9_;
    case UART_O_9BITAMASK: return amask9_;
    case UART_O_PP: return kPp;
    case UART_O_CC: return cc_;
    default: unmodelled(offset, false);
  }
}

void Uart::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  checkAccess(offset, size);
  if (offset >= UART_O_PERIPHID4 && offset <= UART_O_PCELLID3) {
    fault("write to a read-only identification register", offset);
  }
  switch (offset) {
    case UART_O_DR:
      writeData(value);
      break;
    case UART_O_ECR:
      // ECR shares its offset with RSR, and a write of whatever value clears all the error bits.
      rsr_ = 0;
      break;
    case UART_O_FR:
      break;  // read-only; the chip ignores the write that drivers make to clear it
    case UART_O_ILPR:
      ilpr_ = value & 0xFF;
      break;
    case UART_O_IBRD:
      // Only stored here: the rate in use stays as it was until writeLineControl copies both
      // divisors, so LCRH has to be written after them.
      ibrd_ = value & UART_IBRD_DIVINT_M;
      break;
    case UART_O_FBRD:
      fbrd_ = value & UART_FBRD_DIVFRAC_M;
      break;
    case UART_O_LCRH:
      writeLineControl(value);
      break;
    case UART_O_CTL:
      writeControl(value);
      break;
    case UART_O_IFLS:
      // Selections 5 to 7 must not get into ifls_, because rxTrigger and txTrigger use the fields
      // as indexes into the five entries of kLevels.
      if ((value & UART_IFLS_TX_M) >= kLevels.size() ||
          ((value & UART_IFLS_RX_M) >> UART_IFLS_RX_S) >= kLevels.size()) {
        fault("reserved FIFO level selected (value " + std::to_string(value) + ")", offset);
      }
      ifls_ = value & (UART_IFLS_TX_M | UART_IFLS_RX_M);
      break;
    case UART_O_IM:
      im_ = value & kImMask;
      break;
    case UART_O_ICR:
      // This clears a flag even if its cause remains: with the receive FIFO still at its level,
      // RXRIS stays clear until the next character arrives.
      ris_ &= ~value;
      break;
    case UART_O_DMACTL:
      if (value & (UART_DMACTL_TXDMAE | UART_DMACTL_RXDMAE)) {
        fault("DMA is not modelled", offset);
      }
      dmactl_ = value & UART_DMACTL_DMAERR;
      break;
    case UART_O_9BITADDR:
      if (value & UART_9BITADDR_9BITEN) {
        fault("9-bit mode is not modelled", offset);
      }
      addr9_ = value & 0xFF;
      break;
    case UART_O_9BITAMASK:
      amask9_ = value & 0xFF;
      break;
    case UART_O_CC:
      if ((value & UART_CC_CS_M) != UART_CC_CS_SYSCLK && (value & UART_CC_CS_M) != UART_CC_CS_PIOSC) {
        fault("reserved clock source " + std::to_string(value & UART_CC_CS_M), offset);
      }
      cc_ = value & UART_CC_CS_M;
      break;
    case UART_O_RIS:
    case UART_O_MIS:
    case UART_O_PP:
      fault("write to a read-only register", offset);
    default:
      unmodelled(offset, true);
  }
  // Writes to DR, LCRH, CTL, IM and ICR can change the masked status, so the line is brought up to
  // date once for all of them.
  updateLine();
}

void Uart::writeLineControl(std::uint32_t value) {
  const bool wasBreak = (lcrh_ & UART_LCRH_BRK) != 0;
  lcrh_ = value & 0xFF;
  // The divisors written before take effect with this write.
  ibrdUsed_ = ibrd_;
  fbrdUsed_ = fbrd_;
  // Remembered for the peer, which keeps this rate if the divisors are later reset to 0.
  if (auto t = bitTime()) {
    lastBitTime_ = *t;
  }
  if (!(lcrh_ & UART_LCRH_BRK)) {
    // Ending the break comes before startTransmit, so bytes that waited behind it start after its
    // end.
    if (wasBreak) endBreak();
  } else if (!wasBreak && !txShift_) {
    beginBreak();  // with a character in progress, the break follows it
  }
  startTransmit();
}

void Uart::writeControl(std::uint32_t value) {
  if (value & kCtlUnmodelled) {
    fault("IrDA, smart card, loopback and flow control are not modelled", UART_O_CTL);
  }
  // A byte already in the shift register finishes even if the UART is
  // switched off; the next one waits until it is on again.
  ctl_ = value & kCtlMask;
  // Bytes written to DR while the transmitter was off start going out here.
  startTransmit();
}

std::uint32_t Uart::flags() const {
  // With the FIFOs off the depth is 1, so a single waiting byte reads as full.
  const std::size_t depth = fifoDepth();
  std::uint32_t fr = 0;
  if (txFifo_.empty()) fr |= UART_FR_TXFE;
  if (rxFifo_.size() >= depth) fr |= UART_FR_RXFF;
  if (txFifo_.size() >= depth) fr |= UART_FR_TXFF;
  if (rxFifo_.empty()) fr |= UART_FR_RXFE;
  // Bytes still queued count as busy too, even while the transmitter is disabled.
  if (txShift_ || !txFifo_.empty()) fr |= UART_FR_BUSY;
  return fr;
}

// ---- Rates and levels ----

std::uint32_t Uart::uartClockHz() const {
  // Looked up at each use, so a change of system clock alters the next character; events already
  // scheduled keep their times.
  return cc_ == UART_CC_CS_PIOSC ? kPioscHz : ctx_.clock.systemClockHz();
}

std::optional<Uart::BitTime> Uart::bitTime() const {
  const std::uint32_t clk = uartClockHz();
  if (ibrdUsed_ == 0 || clk == 0) {
    return std::nullopt;
  }
  // One bit is 16 (8 with HSE) periods of the baud clock UARTclk / (IBRD + FBRD/64).
  const unsigned clocksPerBit = (ctl_ & UART_CTL_HSE) ? 8 : 16;
  const unsigned __int128 divisor64 = 64u * ibrdUsed_ + fbrdUsed_;
  // The bit time stays a fraction, num / den picoseconds, so nothing is rounded yet. At 16 MHz
  // with IBRD 8 and FBRD 44, divisor64 is 556 and the bit is 16 * 556 * 10^12 / (64 * 16000000) =
  // 8687500 ps.
  return BitTime{clocksPerBit * divisor64 * kPs, static_cast<unsigned __int128>(64) * clk};
}

Uart::BitTime Uart::requireBitTime(const char* what) const {
  const auto t = bitTime();
  if (!t) {
    fault(std::string(what) + " with no baud-rate divisor set (IBRD 0 when LCRH was last written)",
          UART_O_IBRD);
  }
  return *t;
}

// The two-bit WLEN field counts up from 5 data bits, so 3 means 8.
unsigned Uart::dataBits() const { return 5 + ((lcrh_ & UART_LCRH_WLEN_M) >> 5); }

std::uint32_t Uart::dataMask() const { return 0xFFu >> (8 - dataBits()); }

unsigned Uart::frameBits() const {
  // Start, data, optional parity and stop bits: 8 data bits with parity and two stop bits make 1 +
  // 8 + 1 + 2 = 12.
  return 1 + dataBits() + ((lcrh_ & UART_LCRH_PEN) ? 1 : 0) + ((lcrh_ & UART_LCRH_STP2) ? 2 : 1);
}

Picos Uart::span(const BitTime& t, unsigned bits) {
  // Rounds to the nearest picosecond once for the whole span, so the error does not grow with the
  // number of bits.
  return static_cast<Picos>((bits * t.num + t.den / 2) / t.den);
}

std::uint32_t Uart::baud() const {
  const auto t = bitTime();
  if (!t) {
    return 0;
  }
  // The inverse of the bit time, rounded to the nearest: 8687500 ps gives 115108.
  return static_cast<std::uint32_t>((kPs * t->den + t->num / 2) / t->num);
}

std::size_t Uart::fifoDepth() const { return (lcrh_ & UART_LCRH_FEN) ? kFifoDepth : 1; }

std::size_t Uart::rxTrigger() const {
  return (lcrh_ & UART_LCRH_FEN) ? kLevels[(ifls_ & UART_IFLS_RX_M) >> UART_IFLS_RX_S] : 1;
}

std::size_t Uart::txTrigger() const {
  // Without the FIFO the level is 0, so the transmit interrupt comes when the single entry
  // empties.
  return (lcrh_ & UART_LCRH_FEN) ? kLevels[ifls_ & UART_IFLS_TX_M] : 0;
}

// ---- Transmit ----

void Uart::writeData(std::uint32_t value) {
  if (txFifo_.size() >= fifoDepth()) {
    return;  // a write to a full FIFO is lost, as on the chip
  }
  txFifo_.push_back(static_cast<std::uint8_t>(value & dataMask()));
  // Filling past the level withdraws the interrupt. With the FIFO off and the transmitter idle,
  // startTransmit takes the byte at once and raises it again, unless EOT is set.
  if (txFifo_.size() > txTrigger()) {
    setRaw(UART_RIS_TXRIS, false);
  }
  startTransmit();
}

void Uart::startTransmit() {
  const std::uint32_t on = UART_CTL_UARTEN | UART_CTL_TXE;
  // Each place that can lift one of these conditions calls this method again: writes to DR, LCRH
  // and CTL, and the end of a character.
  if (txShift_ || txFifo_.empty() || (ctl_ & on) != on || (lcrh_ & UART_LCRH_BRK)) {
    return;
  }
  const BitTime t = requireBitTime("transmit");
  lastBitTime_ = t;
  // Kept so that only the crossing raises the interrupt: at a level of 8, going from 9 to 8 does,
  // from 8 to 7 does not.
  const std::size_t before = txFifo_.size();
  // Loopback is fixed at the start of the character, so a later CTL write does not redirect it.
  txShift_ = Transmitting{txFifo_.front(), ctx_.timeline.now(), (ctl_ & UART_CTL_LBE) != 0};
  txFifo_.pop_front();
  // Without EOT the transmit interrupt marks the FIFO draining through its level.
  if (!(ctl_ & UART_CTL_EOT) && before > txTrigger() && txFifo_.size() <= txTrigger()) {
    setRaw(UART_RIS_TXRIS, true);
  }
  txEvent_ = ctx_.timeline.after(span(t, frameBits()), [this] { endTransmit(); });
}

void Uart::setTransmittedWindow(std::size_t count) {
  transmittedWindow_ = count;
  trimTransmitted();
}

void Uart::trimTransmitted() {
  // No window means that everything is kept; otherwise the oldest entries go first.
  if (transmittedWindow_ && transmitted_.size() > *transmittedWindow_) {
    transmitted_.erase(transmitted_.begin(), transmitted_.end() - static_cast<std::ptrdiff_t>(*transmittedWindow_));
  }
}

void Uart::emit(const LineByte& sent) {
  if (!transmittedWindow_ || *transmittedWindow_ > 0) {
    transmitted_.push_back(sent);
    // Trimming waits until twice the window is held, so the costly erase at the front is rare:
    // with a window of 100 it runs once per 100 entries. Between trims the list can be longer than
    // the window.
    if (transmittedWindow_ && transmitted_.size() >= 2 * *transmittedWindow_) trimTransmitted();
  }
  if (observer_) {
    observer_(sent);
  }
}

void Uart::endTransmit() {
  txEvent_.reset();
  // Copied and cleared first, because startTransmit does nothing while txShift_ holds a character.
  const Transmitting done = *txShift_;
  txShift_.reset();
  if (done.looped) {
    receive(done.value, 0);
  }
  if ((lcrh_ & UART_LCRH_BRK) && !break_) {
    // A break requested during the character starts now and holds back the queued bytes, as
    // startTransmit refuses while BRK is set.
    beginBreak();
  }
  startTransmit();
  // With EOT the interrupt waits until the shift register and the FIFO are both empty.
  if ((ctl_ & UART_CTL_EOT) && !txShift_ && txFifo_.empty()) {
    setRaw(UART_RIS_TXRIS, true);
  }
  updateLine();
  if (!done.looped) {
    // The observer is called last, when the next character has started and the interrupt line is
    // settled.
    emit(LineByte{done.value, done.start, ctx_.timeline.now()});
  }
}

// ---- Break ----

void Uart::beginBreak() {
  const bool looped = (ctl_ & UART_CTL_LBE) != 0;
  break_ = Break{ctx_.timeline.now(), looped};
  const auto t = bitTime();
  // A break sent outward needs no event: its length is known only when endBreak or reset records
  // it. One in loopback is heard by this UART's own receiver, which needs a rate.
  if (!looped || !t) {
    return;
  }
  // Low through a whole frame, stop bit included: the break character.
  breakEvent_ = ctx_.timeline.after(span(*t, frameBits()), [this] {
    breakEvent_.reset();
    receive(0, UART_DR_BE | UART_DR_FE);
  });
}

void Uart::endBreak() {
  if (!break_) {
    return;
  }
  const Break b = *break_;
  break_.reset();
  const Picos now = ctx_.timeline.now();
  if (!b.looped) {
    if (now > b.start) emit(LineByte{0, b.start, now, true});
    return;
  }
  if (!breakEvent_) {
    return;  // the break character is in already
  }
  // Low for less than a frame: the receiver takes what it sampled, when
  // the frame would have ended.
  ctx_.timeline.cancel(*breakEvent_);
  breakEvent_.reset();
  const auto t = bitTime();
  if (!t) {
    return;
  }
  // The result holds the character in its low 8 bits and the DR error flags above them.
  const auto entry = lowCharacter(now - b.start, *t);
  if (!entry) {
    return;
  }
  breakEvent_ = ctx_.timeline.at(b.start + span(*t, frameBits()), [this, entry = *entry] {
    breakEvent_.reset();
    receive(static_cast<std::uint8_t>(entry & 0xFF), entry & ~0xFFu);
  });
}

std::optional<std::uint32_t> Uart::lowCharacter(Picos low, const BitTime& t) const {
  // Each bit is sampled in its middle.
  const auto sampledLow = [&](unsigned bit) {
    // The middle of a bit is (2 * bit + 1) / 2 bit times after the start; both sides are
    // multiplied out to stay in integers. A line that rises exactly at the middle counts as high.
    return (2 * bit + 1) * t.num < static_cast<unsigned __int128>(low) * 2 * t.den;
  };
  if (!sampledLow(0)) {
    return std::nullopt;  // no valid start bit
  }
  const unsigned n = dataBits();
  std::uint32_t data = 0;
  for (unsigned i = 0; i < n; ++i) {
    // Low for 3.2 bit times with 8 data bits: the start bit and data bits 0 and 1 are sampled low,
    // the rest high, giving 0xFC.
    if (!sampledLow(1 + i)) data |= 1u << i;
  }
  std::uint32_t errors = 0;
  unsigned next = 1 + n;
  if (lcrh_ & UART_LCRH_PEN) {
    // That 0xFC has six ones, so even parity expects 0; the line is high again by then and reads
    // 1, a parity error.
    if ((sampledLow(next) ? 0u : 1u) != parityBit(data)) errors |= UART_DR_PE;
    ++next;
  }
  if (sampledLow(next)) {
    errors |= UART_DR_FE;
  }
  return data | errors;
}

unsigned Uart::parityBit(std::uint32_t data) const {
  // Stick parity ignores the data: the bit is 0 with EPS set and 1 without.
  if (lcrh_ & UART_LCRH_SPS) {
    return (lcrh_ & UART_LCRH_EPS) ? 0u : 1u;
  }
  const unsigned odd = static_cast<unsigned>(__builtin_popcount(data)) & 1u;
  // Even parity makes the total number of ones even: 0x07 has three, so its bit is 1, or 0 with
  // odd parity.
  return (lcrh_ & UART_LCRH_EPS) ? odd : odd ^ 1u;
}

// ---- Receive ----

std::uint32_t Uart::readData() {
  if (rxFifo_.empty()) {
    return 0;
  }
  const std::uint16_t entry = rxFifo_.front();
  rxFifo_.pop_front();
  // RSR shows the errors of the character just read, but an overrun stays until ECR is written or
  // the UART is reset.
  rsr_ = (rsr_ & UART_RSR_OE) | ((entry >> 8) & (UART_RSR_FE | UART_RSR_PE | UART_RSR_BE));
  if (rxFifo_.size() < rxTrigger()) {
    setRaw(UART_RIS_RXRIS, false);
  }
  // The timeout flag outlasts reads that leave characters behind; only an empty FIFO clears it and
  // stops the timer.
  if (rxFifo_.empty()) {
    setRaw(UART_RIS_RTRIS, false);
    if (rxTimeoutEvent_) {
      ctx_.timeline.cancel(*rxTimeoutEvent_);
      rxTimeoutEvent_.reset();
    }
  }
  return entry;
}

void Uart::sendToChip(const std::vector<std::uint8_t>& bytes, Picos start) { queueSend(bytes, start, 0); }

void Uart::sendErrorToChip(LineError error, Picos start) {
  lineQueue_.push_back(LineSend{0, std::max(start, ctx_.timeline.now()), 0, error, 0});
  scheduleLine();
}

void Uart::sendBreakToChip(Picos start, Picos duration) {
  // Zero is refused because startLineError takes a length of 0 as a request for its default of two
  // frames.
  if (duration == 0) {
    throw std::invalid_argument(name() + ": sendBreakToChip needs a break longer than 0");
  }
  lineQueue_.push_back(LineSend{0, std::max(start, ctx_.timeline.now()), 0, LineError::Break, duration});
  scheduleLine();
}

void Uart::sendToChipAtBaud(const std::vector<std::uint8_t>& bytes, Picos start, std::uint32_t baud) {
  if (baud == 0) {
    throw std::invalid_argument(name() + ": sendToChipAtBaud needs a rate above 0");
  }
  queueSend(bytes, start, baud);
}

void Uart::queueSend(const std::vector<std::uint8_t>& bytes, Picos start, std::uint32_t baud) {
  // A start in the past becomes now, since the timeline throws on earlier times. Rate 0 stands for
  // the UART's own rate.
  const Picos notBefore = std::max(start, ctx_.timeline.now());
  for (std::uint8_t b : bytes) {
    lineQueue_.push_back(LineSend{b, notBefore, baud, std::nullopt, 0});
  }
  scheduleLine();
}

void Uart::scheduleLine() {
  // lineEvent_ stands for either a start being waited for or a character under way, so there is
  // only one at a time and the queue keeps its order.
  if (lineEvent_ || lineQueue_.empty()) {
    return;
  }
  const Picos when = std::max({lineFreeAt_, lineQueue_.front().notBefore, ctx_.timeline.now()});
  lineEvent_ = ctx_.timeline.at(when, [this] { startLineByte(); });
}

void Uart::startLineByte() {
  lineEvent_.reset();
  const LineSend send = lineQueue_.front();
  lineQueue_.pop_front();
  if (send.error) {
    startLineError(send);
    return;
  }

  const std::optional<BitTime> own = bitTime();
  if (own) {
    lastBitTime_ = own;
  }
  BitTime sender{};
  if (send.baud != 0) {
    sender = BitTime{kPs, send.baud};
  } else if (lastBitTime_) {
    // With no divisors in force the peer keeps the last rate it knew, for example after a reset.
    sender = *lastBitTime_;
  } else {
    fault("byte sent to the receive line before any baud rate was set (use sendToChipAtBaud)", UART_O_IBRD);
  }

  // The receiver samples mid-bit; 5 % apart, the stop bit is missed.
  std::uint32_t errors = 0;
  if (own) {
    // Compares the two bit times by cross-multiplying, without division. Against a bit of 8687500
    // ps, a sender at 115200 is about 99.9 % and passes; at 57600 it is about 200 % and the byte
    // arrives with a framing error.
    const unsigned __int128 lhs = sender.num * own->den * 100;
    const unsigned __int128 rhs = sender.den * own->num;
    if (lhs > rhs * 105 || lhs < rhs * 95) {
      errors = UART_DR_FE;
    }
  }

  const Picos end = ctx_.timeline.now() + span(sender, frameBits());
  lineFreeAt_ = end;
  lineEvent_ = ctx_.timeline.at(end, [this, value = send.value, errors] {
    // Emptied first, or the scheduleLine call below would return without starting the next byte.
    lineEvent_.reset();
    lineReceive(value, errors, false);
    scheduleLine();
  });
}

void Uart::startLineError(const LineSend& send) {
  const std::optional<BitTime> own = bitTime();
  if (!own) {
    scheduleLine();  // nobody hears it
    return;
  }
  lastBitTime_ = own;
  const LineError error = *send.error;
  const Picos frame = span(*own, frameBits());
  const Picos now = ctx_.timeline.now();
  std::uint32_t entry = 0xFF;
  lineFreeAt_ = now + frame;
  switch (error) {
    case LineError::Framing: entry |= UART_DR_FE; break;
    // Without parity enabled there is no bit to get wrong, so a plain 0xFF arrives.
    case LineError::Parity: entry |= (lcrh_ & UART_LCRH_PEN) ? UART_DR_PE : 0; break;
    case LineError::Overrun: break;
    case LineError::Break: {
      const Picos low = send.low != 0 ? send.low : 2 * frame;
      // The receiver reports a break after one frame, but the line stays busy for its whole
      // length: with a 10-bit frame and 25 bits low, the character comes at 10 and the next byte
      // can start at 25.
      lineFreeAt_ = now + std::max(low, frame);
      if (low >= frame) {
        entry = UART_DR_BE | UART_DR_FE;
      } else if (const auto made = lowCharacter(low, *own)) {
        entry = *made;
      } else {
        lineFreeAt_ = now + low;  // too short for a start bit
        scheduleLine();
        return;
      }
      break;
    }
  }
  const auto value = static_cast<std::uint8_t>(entry & 0xFF);
  const std::uint32_t errors = entry & ~0xFFu;
  lineEvent_ = ctx_.timeline.at(now + frame, [this, value, errors, lost = error == LineError::Overrun] {
    lineEvent_.reset();
    lineReceive(value, errors, lost);
    scheduleLine();
  });
}

void Uart::lineReceive(std::uint8_t value, std::uint32_t errors, bool lost) {
  // Checked when the character ends, so switching to loopback in the middle of one drops it.
  if (ctl_ & UART_CTL_LBE) {
    return;  // in loopback the receiver hears its own transmitter only
  }
  receive(value, errors, lost);
}

bool Uart::listening() const {
  const std::uint32_t on = UART_CTL_UARTEN | UART_CTL_RXE;
  return (ctl_ & on) == on && bitTime() && ctx_.clock.peripheralClocked(peripheralId_);
}

void Uart::receive(std::uint8_t value, std::uint32_t errors, bool lost) {
  // A character that arrives while the receiver is off, has no rate or has no clock vanishes
  // without a flag.
  if (!listening()) {
    return;
  }
  if (lost || rxFifo_.size() >= fifoDepth()) {
    // The new character is lost and the FIFO keeps what it has. RSR shows the overrun at once; in
    // DR it is attached to the next character that gets stored.
    rsr_ |= UART_RSR_OE;
    setRaw(UART_RIS_OERIS, true);
    overrunSeen_ = true;
    overrunPending_ = true;
  } else {
    const std::uint32_t oe = overrunPending_ ? UART_DR_OE : 0;
    overrunPending_ = false;
    rxFifo_.push_back(static_cast<std::uint16_t>((value & dataMask()) | errors | oe));
    // Error interrupts come on arrival, even if older characters are still ahead in the FIFO.
    if (errors & UART_DR_FE) setRaw(UART_RIS_FERIS, true);
    if (errors & UART_DR_PE) setRaw(UART_RIS_PERIS, true);
    if (errors & UART_DR_BE) setRaw(UART_RIS_BERIS, true);
    if (rxFifo_.size() >= rxTrigger()) {
      setRaw(UART_RIS_RXRIS, true);
    }
  }
  armReceiveTimeout();
  updateLine();
}

void Uart::armReceiveTimeout() {
  // Each arrival, a lost one included, starts the quiet time afresh.
  if (rxTimeoutEvent_) {
    ctx_.timeline.cancel(*rxTimeoutEvent_);
    rxTimeoutEvent_.reset();
  }
  const auto t = bitTime();
  if (!t) {
    return;
  }
  rxTimeoutEvent_ = ctx_.timeline.after(span(*t, kTimeoutBits), [this] {
    rxTimeoutEvent_.reset();
    // The FIFO can be empty here when the character that armed the timer was lost.
    if (!rxFifo_.empty()) {
      setRaw(UART_RIS_RTRIS, true);
      updateLine();
    }
  });
}

// ---- Interrupt line ----

void Uart::setRaw(std::uint32_t bits, bool on) { ris_ = on ? (ris_ | bits) : (ris_ & ~bits); }

// The line follows the level of the masked status, so it stays active until the last enabled flag
// is cleared. setRaw does not do this itself; its callers have to see that it happens.
void Uart::updateLine() { ctx_.lines.setLine(irq_, (ris_ & im_) != 0); }

}  // namespace bench

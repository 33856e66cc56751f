/*
 * Keeps a port's registers, mostly as 8-bit masks with one bit per pin, and works out pin levels
 * and interrupts from them. Bus accesses enter through readVia() and writeVia(), which check the
 * aperture and the clock first; a write changes the masks in writeRegister() and then runs
 * update(). Driving or releasing pins from outside ends in update() too. It compares the new
 * levels with levels_, sets ris_, tells the observers and moves the interrupt line, so a mask
 * changed without it leaves all of these stale.
 */
#include "gpio.h"

#include <string>

namespace bench {

namespace {
// Offsets below this all reach the data register; bits 9:2 of the offset choose the pins.
constexpr std::uint32_t kDataEnd = 0x400;
constexpr std::uint32_t kDir = 0x400, kIs = 0x404, kIbe = 0x408, kIev = 0x40C, kIm = 0x410;
constexpr std::uint32_t kRis = 0x414, kMis = 0x418, kIcr = 0x41C, kAfsel = 0x420;
constexpr std::uint32_t kDr2r = 0x500, kDr4r = 0x504, kDr8r = 0x508, kOdr = 0x50C;
constexpr std::uint32_t kPur = 0x510, kPdr = 0x514, kSlr = 0x518, kDen = 0x51C;
constexpr std::uint32_t kLock = 0x520, kCr = 0x524, kAmsel = 0x528, kPctl = 0x52C;
constexpr std::uint32_t kAdcCtl = 0x530, kDmaCtl = 0x534;
constexpr std::uint32_t kPeriphId4 = 0xFD0, kPCellId3 = 0xFFC;
// GPIOPeriphID4-7, GPIOPeriphID0-3, GPIOPCellID0-3.
constexpr std::uint8_t kIdBytes[12] = {0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};

unsigned irqOf(char letter) { return letter == 'F' ? 30u : static_cast<unsigned>(letter - 'A'); }

std::uint8_t protectedPins(char letter) {
  switch (letter) {
    case 'C':
      return 0x0F;  // JTAG/SWD
    case 'D':
      return 0x80;  // PD7 (NMI)
    case 'F':
      return 0x01;  // PF0 (NMI)
    default:
      return 0x00;
  }
}

std::uint8_t low8(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
}  // namespace

GpioPort::GpioPort(char letter, std::uint32_t base, std::uint32_t peripheralId, ChipContext& ctx)
    : Peripheral(std::string("GPIO port ") + letter, base),
      letter_(letter),
      peripheralId_(peripheralId),
      irq_(irqOf(letter)),
      protected_(protectedPins(letter)),
      ctx_(ctx) {
  reset();
}

void GpioPort::reset() {
  // levels_, lastOutputs_ and line_ are not cleared, so update() below can report outputs that
  // dropped and lower a raised interrupt line.
  data_ = dir_ = is_ = ibe_ = iev_ = im_ = ris_ = 0;
  afsel_ = dr4r_ = dr8r_ = odr_ = pur_ = pdr_ = slr_ = den_ = amsel_ = 0;
  adcctl_ = dmactl_ = 0;
  dr2r_ = 0xFF;
  locked_ = true;
  // Port F protects 0x01, so its GPIOCR starts at 0xFE.
  cr_ = static_cast<std::uint8_t>(~protected_);
  pctl_ = 0;
  // Pins that come out of reset with a function preselected.
  switch (letter_) {
    case 'A':
      pctl_ = 0x00222211;  // PA0/1 UART0, PA2-5 SSI0 (not selected: AFSEL 0)
      break;
    case 'B':
      pctl_ = 0x00003300;  // PB2/3 I2C0
      break;
    case 'C':
      pctl_ = 0x00001111;  // PC0-3 JTAG/SWD, selected and enabled
      // Set directly, because writeRegister() would hold these pins back: their GPIOCR bits are
      // clear.
      afsel_ = 0x0F;
      den_ = 0x0F;
      pur_ = 0x0F;
      break;
    default:
      break;
  }
  // Whatever the pins do now is the state out of reset, not an edge.
  update(false);
}

void GpioPort::checkAccess(bool highPerformance, std::uint32_t offset) const {
  const bool onHighPerformance = ((ctx_.clock.gpioHighPerformanceBus() >> (letter_ - 'A')) & 1u) != 0;
  if (onHighPerformance != highPerformance) {
    const std::uint32_t at = (highPerformance ? kHighPerformanceBase + 0x1000u * static_cast<unsigned>(letter_ - 'A')
                                              : base()) + offset;
    throwBusError(name() + (highPerformance ? ": access through the high-performance bus aperture while GPIOHBCTL "
                                                "leaves the port on the APB (a bus fault on the chip)"
                                              : ": access through the APB aperture while GPIOHBCTL puts the port on "
                                                "the high-performance bus (a bus fault on the chip)"),
                    at);
  }
  if (!ctx_.clock.peripheralClocked(peripheralId_)) {
    throwBusError(name() + ": access while the port's run-mode clock is gated", base() + offset);
  }
}

std::uint32_t GpioPort::peek(std::uint32_t offset) const { return registerValue(offset & ~3u); }

std::uint32_t GpioPort::registerValue(std::uint32_t offset) const {
  if (offset < kDataEnd) {
    // Offset 0x010 gives mask 0x04, so only pin 2 can read as 1; 0x3FC lets all eight through.
    const std::uint8_t mask = low8(offset >> 2);
    const std::uint8_t driven = portDriven();
    return static_cast<std::uint8_t>(((driven & data_) | (~driven & levels_)) & den_ & mask);
  }
  switch (offset) {
    case kDir: return dir_;
    case kIs: return is_;
    case kIbe: return ibe_;
    case kIev: return iev_;
    case kIm: return im_;
    case kRis: return ris_;
    case kMis: return ris_ & im_;
    case kAfsel: return afsel_;
    case kDr2r: return dr2r_;
    case kDr4r: return dr4r_;
    case kDr8r: return dr8r_;
    case kOdr: return odr_;
    case kPur: return pur_;
    case kPdr: return pdr_;
    case kSlr: return slr_;
    case kDen: return den_;
    case kLock: return locked_ ? 1u : 0u;
    case kCr: return cr_;
    case kAmsel: return amsel_;
    case kPctl: return pctl_;
    case kAdcCtl: return adcctl_;
    case kDmaCtl: return dmactl_;
    case kIcr: return 0;  // write-one-to-clear; reads as zero
    default:
      if (offset >= kPeriphId4 && offset <= kPCellId3 && (offset & 3u) == 0) return kIdBytes[(offset - kPeriphId4) / 4];
      unmodelled(offset, false);
  }
}

std::uint32_t GpioPort::readVia(bool highPerformance, std::uint32_t offset, unsigned size) {
  checkAccess(highPerformance, offset);
  const unsigned lane = offset & 3u;
  if (lane + size > 4) {
    unmodelled(offset, false);
  }
  const std::uint32_t word = registerValue(offset & ~3u);
  // Size 4 is set apart because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
  return (word >> (8 * lane)) & mask;
}

void GpioPort::writeVia(bool highPerformance, std::uint32_t offset, std::uint32_t value, unsigned size) {
  checkAccess(highPerformance, offset);
  if ((offset & 3u) != 0) {
    unmodelled(offset, true);
  }
  if (size < 4 && offset >= kDataEnd && offset != kIcr) {
    // A narrow store leaves the register's upper bytes as they are.
    const std::uint32_t laneMask = (1u << (8 * size)) - 1;
    // A byte store of 0x33 over a GPIOPCTL of 0x00222211 gives 0x00222233. A narrow store to
    // GPIOLOCK can never form the key, so it locks the port.
    value = (registerValue(offset) & ~laneMask) | (value & laneMask);
  }
  writeRegister(offset, value);
  update();
}

void GpioPort::writeRegister(std::uint32_t offset, std::uint32_t value) {
  const std::uint8_t v = low8(value);
  // AFSEL, PUR, PDR and DEN change only in the pins GPIOCR commits.
  const auto committed = [this, v](std::uint8_t old) {
    // With cr_ at 0xFE, writing 0xFF over 0x00 gives 0xFE: pin 0 keeps its old bit.
    return static_cast<std::uint8_t>((old & ~cr_) | (v & cr_));
  };
  if (offset < kDataEnd) {
    const std::uint8_t mask = low8(offset >> 2);
    data_ = static_cast<std::uint8_t>((data_ & ~mask) | (v & mask));
    return;
  }
  switch (offset) {
    case kDir: dir_ = v; return;
    case kIs: is_ = v; return;
    case kIbe: ibe_ = v; return;
    case kIev: iev_ = v; return;
    case kIm: im_ = v; return;
    // Clears latched edges only; a level-sensitive pin's bit goes when update() finds the level
    // gone.
    case kIcr: ris_ = static_cast<std::uint8_t>(ris_ & ~(v & ~is_)); return;
    case kAfsel: afsel_ = committed(afsel_); return;
    // Choosing a strength takes the pin out of the other two registers, so no pin is in two at
    // once: after reset, 0x0E in GPIODR8R leaves 0xF1 in GPIODR2R.
    case kDr2r:
      dr2r_ = v;
      dr4r_ &= static_cast<std::uint8_t>(~v);
      dr8r_ &= static_cast<std::uint8_t>(~v);
      return;
    case kDr4r:
      dr4r_ = v;
      dr2r_ &= static_cast<std::uint8_t>(~v);
      dr8r_ &= static_cast<std::uint8_t>(~v);
      return;
    case kDr8r:
      dr8r_ = v;
      dr2r_ &= static_cast<std::uint8_t>(~v);
      dr4r_ &= static_cast<std::uint8_t>(~v);
      return;
    case kOdr: odr_ = v; return;
    case kPur: {
      const std::uint8_t old = pur_;
      pur_ = committed(pur_);
      // Only pull-ups switched on by this write remove a pull-down, so a pin held back by GPIOCR
      // keeps its own. With the mirror case below, no pin has both.
      pdr_ &= static_cast<std::uint8_t>(~(pur_ & ~old));
      return;
    }
    case kPdr: {
      const std::uint8_t old = pdr_;
      pdr_ = committed(pdr_);
      pur_ &= static_cast<std::uint8_t>(~(pdr_ & ~old));
      return;
    }
    case kSlr: slr_ = v; return;
    case kDen: den_ = committed(den_); return;
    case kLock: locked_ = value != kLockKey; return;
    case kCr:
      // A write while locked is dropped without a fault. Unlocked, only protected pins follow the
      // value: on port F, 0x00 gives 0xFE and 0x01 gives 0xFF.
      if (!locked_) {
        cr_ = static_cast<std::uint8_t>(~protected_ | (v & protected_));
      }
      return;
    case kAmsel: amsel_ = v; return;
    case kPctl: pctl_ = value; return;
    case kAdcCtl: adcctl_ = v; return;
    case kDmaCtl: dmactl_ = v; return;
    case kRis:
    case kMis:
      throwModelFault(name() + ": write to a read-only register", base() + offset);
    default:
      if (offset >= kPeriphId4 && offset <= kPCellId3) {
        throwModelFault(name() + ": write to a read-only identification register", base() + offset);
      }
      unmodelled(offset, true);
  }
}

void GpioPort::driveInput(std::uint8_t pins, std::uint8_t levels) {
  extDriven_ |= pins;
  extLevels_ = static_cast<std::uint8_t>((extLevels_ & ~pins) | (levels & pins));
  update();
}

void GpioPort::releaseInput(std::uint8_t pins) {
  extDriven_ &= static_cast<std::uint8_t>(~pins);
  update();
}

std::uint8_t GpioPort::computeLevels() const {
  const std::uint8_t driven = portDriven();
  const std::uint8_t high = driven & data_ & static_cast<std::uint8_t>(~odr_);
  const std::uint8_t low = driven & static_cast<std::uint8_t>(~data_);
  // An open-drain pin whose data bit is 1 counts as free, so the outside or the pull-up sets it.
  // With portDriven() and data_ 0x03, odr_ and pur_ 0x02 and nothing outside, high is 0x01,
  // pulledUp 0x02 and the result 0x03.
  const std::uint8_t free = static_cast<std::uint8_t>(~(high | low));
  const std::uint8_t outside = free & extDriven_ & extLevels_;
  const std::uint8_t pulledUp = free & static_cast<std::uint8_t>(~extDriven_) & pur_;
  return high | outside | pulledUp;
}

void GpioPort::update(bool latchEdges) {
  const std::uint8_t levels = computeLevels();
  const std::uint8_t changed = levels ^ levels_;
  const std::uint8_t outputs = portDriven();

  // Edge-sensitive pins latch an edge; level-sensitive ones follow the pin.
  const std::uint8_t rising = changed & levels;
  const std::uint8_t falling = changed & static_cast<std::uint8_t>(~levels);
  // GPIOIBE takes both edges; without it a GPIOIEV bit of 1 picks rising and 0 falling.
  const std::uint8_t edges =
      (ibe_ & changed) | (static_cast<std::uint8_t>(~ibe_) & ((iev_ & rising) | (~iev_ & falling)));
  if (latchEdges) {
    ris_ |= static_cast<std::uint8_t>(~is_) & den_ & edges;
  }
  // Active means the level equals the GPIOIEV bit. Level-sensitive bits are rewritten on each
  // update, while edge bits keep what was latched.
  const std::uint8_t active = static_cast<std::uint8_t>(~(levels ^ iev_));
  ris_ = static_cast<std::uint8_t>((ris_ & ~is_) | (is_ & den_ & active));

  // lastOutputs_ adds pins the port has just stopped driving, whose level may change through that
  // alone.
  const std::uint8_t changedOutputs = changed & (outputs | lastOutputs_);
  // Stored before the observers run, so one that calls driveInput() starts a nested update() from
  // the new state and does not report this change again.
  levels_ = levels;
  lastOutputs_ = outputs;
  if (changedOutputs != 0) {
    const PinChange change{changedOutputs, levels, ctx_.timeline.now()};
    for (const auto& observer : observers_) {
      observer(change);
    }
  }

  // Read after the observers, since a nested update() may have changed ris_. Only a change of the
  // line is passed on.
  const bool line = (ris_ & im_) != 0;
  if (line != line_) {
    line_ = line;
    ctx_.lines.setLine(irq_, line);
  }
}

}  // namespace bench

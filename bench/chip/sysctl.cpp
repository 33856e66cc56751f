/*
 * Models the TM4C123 system control registers: clock selection, peripheral clock gating and
 * software reset. Register reads and writes first latch any PLL lock or oscillator start that has
 * fallen due, then dispatch on the offset. The older register layout and the per-class one are two
 * views of the same arrays, so a bit written through one reads back through the other. A clock
 * register write is checked as a whole before it takes effect, and the frequency it yields also
 * sets how long a peripheral takes to become ready. Nothing is scheduled on the timeline here: due
 * times are stored and compared with the present time on access.
 */
#include "sysctl.h"

#include <iterator>

namespace bench {

namespace {
// Register offsets.
constexpr std::uint32_t kRis = 0x050, kImc = 0x054, kMisc = 0x058, kRcc = 0x060, kGpioHbCtl = 0x06C;
constexpr std::uint32_t kRcc2 = 0x070;
constexpr std::uint32_t kDid0 = 0x000, kDid1 = 0x004, kSrcr0 = 0x040, kSrcr2 = 0x048, kResc = 0x05C;
constexpr std::uint32_t kMoscCtl = 0x07C, kRcgc0 = 0x100, kRcgc2 = 0x108, kScgc0 = 0x110, kScgc2 = 0x118;
constexpr std::uint32_t kDcgc0 = 0x120, kDcgc2 = 0x128;
constexpr std::uint32_t kPllFreq0 = 0x160, kPllFreq1 = 0x164, kPllStat = 0x168;
constexpr std::uint32_t kPpBlock = 0x300, kSrBlock = 0x500, kRcgcBlock = 0x600, kScgcBlock = 0x700;
constexpr std::uint32_t kDcgcBlock = 0x800, kPrBlock = 0xA00;

// TM4C123GH6PM: DID0 version 1, class TM4C123, revision 1.2; DID1 version
// 1, part 0xA1, 64 pins, LQFP, RoHS, qualified.
constexpr std::uint32_t kDid0Value = 0x10050102, kDid1Value = 0x10A1606E;
// RESC bits.
constexpr std::uint32_t kRescExt = 1u << 0, kRescPor = 1u << 1, kRescWdt0 = 1u << 3, kRescSw = 1u << 4;
constexpr std::uint32_t kRescWdt1 = 1u << 5;
constexpr std::uint32_t kRescBits = 0x0001003F;  // and MOSCFAIL
// MOSCCTL: CVAL, MOSCIM, NOXTAL.
constexpr std::uint32_t kMoscCtlBits = 0x7;
// PLLFREQ1: N = 1, the reference halved before the VCO multiplies it.
constexpr std::uint32_t kPllFreq1Value = 0x00000001;

// Where each bit of RCGC0/RCGC1/RCGC2 (and their SCGC, DCGC and SRCR
// twins) lives among the per-class registers: class offset / 4, bit.
struct LegacyBit {
  unsigned reg;  // 0, 1 or 2
  unsigned bit;
  unsigned index;
  unsigned classBit;
};
// Each row ties one legacy bit to one class bit. {1, 16, 0x04 / 4, 0} means bit 16 of RCGC1 is bit
// 0 of the timer register at block offset 0x04. Instances without a row, such as timers 4 and 5,
// can be reached through the per-class registers alone.
constexpr LegacyBit kLegacyBits[] = {
    {0, 3, 0x00 / 4, 0},  {0, 28, 0x00 / 4, 1},                        // watchdogs
    {0, 6, 0x14 / 4, 0},                                               // hibernation
    {0, 16, 0x38 / 4, 0}, {0, 17, 0x38 / 4, 1},                        // ADC
    {0, 20, 0x40 / 4, 0},                                              // PWM0
    {0, 24, 0x34 / 4, 0}, {0, 25, 0x34 / 4, 1},                        // CAN
    {1, 0, 0x18 / 4, 0},  {1, 1, 0x18 / 4, 1},  {1, 2, 0x18 / 4, 2},   // UART0-2
    {1, 4, 0x1C / 4, 0},  {1, 5, 0x1C / 4, 1},                         // SSI0-1
    {1, 8, 0x44 / 4, 0},  {1, 9, 0x44 / 4, 1},                         // QEI
    {1, 12, 0x20 / 4, 0}, {1, 14, 0x20 / 4, 1},                        // I2C0-1
    {1, 16, 0x04 / 4, 0}, {1, 17, 0x04 / 4, 1}, {1, 18, 0x04 / 4, 2}, {1, 19, 0x04 / 4, 3},  // timers 0-3
    {1, 24, 0x3C / 4, 0},                                              // comparator
    {2, 0, 0x08 / 4, 0},  {2, 1, 0x08 / 4, 1},  {2, 2, 0x08 / 4, 2},   // GPIO A-F
    {2, 3, 0x08 / 4, 3},  {2, 4, 0x08 / 4, 4},  {2, 5, 0x08 / 4, 5},
    {2, 13, 0x0C / 4, 0},                                              // uDMA
    {2, 16, 0x28 / 4, 0},                                              // USB
};

// RCC fields.
constexpr std::uint32_t kRccMoscDis = 1u << 0;
constexpr std::uint32_t kRccBypass = 1u << 11;
constexpr std::uint32_t kRccPwrDn = 1u << 13;
constexpr std::uint32_t kRccUseSysDiv = 1u << 22;
constexpr std::uint32_t kRccWritable = 0x0FDE3FF1;
// RCC2 fields.
constexpr std::uint32_t kRcc2Bypass2 = 1u << 11;
constexpr std::uint32_t kRcc2PwrDn2 = 1u << 13;
constexpr std::uint32_t kRcc2Div400 = 1u << 30;
constexpr std::uint32_t kRcc2UseRcc2 = 1u << 31;
constexpr std::uint32_t kRcc2Writable = 0xDFC06870;
// RIS bits.
constexpr std::uint32_t kRisPllLock = 1u << 6;
constexpr std::uint32_t kRisMoscUp = 1u << 8;

// RCC.XTAL 0x06..0x1A in Hz; lower values are reserved.
constexpr std::uint32_t kXtalHz[] = {
    4000000,  4096000,  4915200,  5000000,  5120000,  6000000,  6144000,
    7372800,  8000000,  8192000,  10000000, 12000000, 12288000, 13560000,
    14318180, 16000000, 16384000, 18000000, 20000000, 24000000, 25000000,
};

// What the two clock registers select.
struct ClockChoice {
  bool rcc2;         // USERCC2
  unsigned osc;      // OSCSRC or OSCSRC2
  unsigned xtal;     // RCC.XTAL
  bool bypass;       // BYPASS or BYPASS2
  bool pllPoweredDown;  // PWRDN or PWRDN2
};

// USERCC2 decides which register supplies the source, bypass and power-down fields; XTAL comes
// from RCC either way. OSCSRC is two bits wide and OSCSRC2 three, so sources 4 to 7 need RCC2. The
// reset RCC value 0x078E3AD1 gives source 1, XTAL 0x0B, PLL bypassed and powered down.
ClockChoice choiceOf(std::uint32_t rcc, std::uint32_t rcc2) {
  ClockChoice c{};
  c.rcc2 = (rcc2 & kRcc2UseRcc2) != 0;
  c.osc = c.rcc2 ? (rcc2 >> 4) & 0x7 : (rcc >> 4) & 0x3;
  c.xtal = (rcc >> 6) & 0x1F;
  c.bypass = ((c.rcc2 ? rcc2 & kRcc2Bypass2 : rcc & kRccBypass)) != 0;
  c.pllPoweredDown = ((c.rcc2 ? rcc2 & kRcc2PwrDn2 : rcc & kRccPwrDn)) != 0;
  return c;
}
}  // namespace

SysCtl::SysCtl(Timeline& timeline) : Peripheral("SYSCTL", kBase), timeline_(timeline) { reset(); }

// Serves both as the mask for writes and as the test for whether a class exists: a mask of 0 sends
// the access on to the unmodelled path. The index is not checked here, so callers must first bound
// it below kClassCount.
std::uint32_t SysCtl::classMask(unsigned index) {
  // Instances present on the TM4C123GH6PM, per class register.
  static constexpr std::array<std::uint32_t, kClassCount> kMasks = {
      0x03,  // 0x00 watchdog
      0x3F,  // 0x04 16/32-bit timer
      0x3F,  // 0x08 GPIO A-F
      0x01,  // 0x0C uDMA
      0x00,  // 0x10
      0x01,  // 0x14 hibernation
      0xFF,  // 0x18 UART
      0x0F,  // 0x1C SSI
      0x0F,  // 0x20 I2C
      0x00,  // 0x24
      0x01,  // 0x28 USB
      0x00,  // 0x2C
      0x00,  // 0x30
      0x03,  // 0x34 CAN
      0x03,  // 0x38 ADC
      0x01,  // 0x3C analog comparator
      0x03,  // 0x40 PWM
      0x03,  // 0x44 QEI
      0x00,  // 0x48
      0x00,  // 0x4C
      0x00,  // 0x50
      0x00,  // 0x54
      0x01,  // 0x58 EEPROM
      0x3F,  // 0x5C 32/64-bit timer
  };
  return kMasks[index];
}

// Puts registers and pending start-up times back to their power-on state. The crystal, the
// oscillator deviations and the reset handler are left as set, and the handler is not called.
void SysCtl::reset() {
  rcc_ = kResetRcc;
  rcc2_ = kResetRcc2;
  ris_ = 0;
  gpiohbctl_ = kResetGpioHbCtl;
  clockHz_ = kPioscHz;
  clockSource_ = 1;
  pllLocked_ = false;
  pllLockAt_.reset();
  moscUpAt_.reset();
  moscRunning_ = false;
  rcgc_.fill(0);
  sr_.fill(0);
  scgc_.fill(0);
  dcgc_.fill(0);
  resc_ = kRescPor;
  moscctl_ = 0;
  for (auto& bits : readyAt_) {
    bits.fill(0);
  }
  // Its ready time was just cleared to 0, so the module reads as ready without any delay.
  rcgc_[0x14 / 4] = 0x01;  // the hibernation module is clocked out of reset
}

void SysCtl::reset(ResetCause cause) {
  if (cause == ResetCause::PowerOn) {
    reset();
    return;
  }
  // The plain reset() overwrites RESC with POR alone, so the earlier causes are saved first and
  // merged back after it. A software reset following power-on leaves 0x02 | 0x10 = 0x12.
  const std::uint32_t kept = resc_;
  reset();
  std::uint32_t bit = kRescExt;
  switch (cause) {
    case ResetCause::Software: bit = kRescSw; break;
    case ResetCause::Watchdog0: bit = kRescWdt0; break;
    case ResetCause::Watchdog1: bit = kRescWdt1; break;
    default: break;
  }
  resc_ = kept | bit;
}

// Gathers scattered class bits into one legacy word. After reset RCGC0 reads 0x40, because the
// hibernation class bit 0 maps to bit 6.
std::uint32_t SysCtl::readLegacy(const std::array<std::uint32_t, kClassCount>& bits, unsigned reg) const {
  std::uint32_t v = 0;
  for (const LegacyBit& b : kLegacyBits) {
    if (b.reg == reg && ((bits[b.index] >> b.classBit) & 1u)) v |= 1u << b.bit;
  }
  return v;
}

// Spreads a legacy word over the class registers and hands each one that changed to apply, so
// ready times and reset callbacks work as for a direct write. Class bits with no legacy position
// keep their value. Writing 0x20 to RCGC2 gates on GPIO port F and gates off ports A-E, uDMA and
// USB.
void SysCtl::writeLegacy(std::array<std::uint32_t, kClassCount>& bits, unsigned reg, std::uint32_t value,
                         void (SysCtl::*apply)(unsigned, std::uint32_t)) {
  // The new values are built in a copy because apply stores into the array that bits refers to,
  // and the comparison below needs the old contents.
  std::array<std::uint32_t, kClassCount> next = bits;
  for (const LegacyBit& b : kLegacyBits) {
    if (b.reg != reg) continue;
    const std::uint32_t m = 1u << b.classBit;
    next[b.index] = (value >> b.bit) & 1u ? (next[b.index] | m) : (next[b.index] & ~m);
  }
  for (unsigned index = 0; index < kClassCount; ++index) {
    if (next[index] != bits[index]) (this->*apply)(index, next[index]);
  }
}

// The sleep registers only store their masked value. Ready bits depend on RCGC and SR, so no ready
// time is touched here. The signature matches what writeLegacy() expects of apply.
void SysCtl::storeSleepGating(unsigned index, std::uint32_t value) { scgc_[index] = value & classMask(index); }
void SysCtl::storeDeepSleepGating(unsigned index, std::uint32_t value) { dcgc_[index] = value & classMask(index); }

// PLLFREQ0 for the present reference: MINT.MFRAC (10 fraction bits) times
// the halved reference makes 400 MHz.
std::uint32_t SysCtl::pllFreq0() const {
  const ClockChoice c = choiceOf(rcc_, rcc2_);
  std::uint64_t refHz = kPioscHz;
  // With another source, or a reserved XTAL value, the 16 MHz internal oscillator stands as the
  // reference.
  if (c.osc == 0 && c.xtal >= 0x06 && c.xtal - 0x06 < std::size(kXtalHz)) refHz = kXtalHz[c.xtal - 0x06];
  // Twice the PLL frequency makes up for the halved reference, 1024 shifts in the fraction bits,
  // and refHz / 2 rounds to nearest. A 16 MHz reference gives 51200, so MINT is 50 and MFRAC 0; 6
  // MHz gives 136533, so MINT is 133 and MFRAC 341.
  const std::uint64_t scaled = (static_cast<std::uint64_t>(kPllHz) * 2 * 1024 + refHz / 2) / refHz;
  return static_cast<std::uint32_t>(((scaled >> 10) & 0x3FF) | ((scaled & 0x3FF) << 10));
}

// Each due time is dropped as it is latched, so the RIS bit is raised once per event. If the time
// were kept, a bit cleared through MISC would come back on the next access.
void SysCtl::catchUp() {
  const Picos now = timeline_.now();
  if (pllLockAt_ && now >= *pllLockAt_) {
    pllLockAt_.reset();
    pllLocked_ = true;
    ris_ |= kRisPllLock;
  }
  if (moscUpAt_ && now >= *moscUpAt_) {
    moscUpAt_.reset();
    moscRunning_ = true;
    ris_ |= kRisMoscUp;
  }
}

// Being const, this cannot latch the event, so it also counts a lock that is due but that no
// register access has picked up yet.
bool SysCtl::pllLocked() const {
  return pllLocked_ || (pllLockAt_ && timeline_.now() >= *pllLockAt_);
}

// An identifier has the form 0xF000RRBB, with RR the class offset and BB the bit. 0xF0000805 gives
// index 2, bit 5: GPIO port F. Limiting the index and the bit keeps the callers' array accesses
// and shifts in range. On failure the outputs are untouched.
bool SysCtl::decodeId(std::uint32_t peripheralId, unsigned* index, unsigned* bit) {
  const std::uint32_t reg = (peripheralId >> 8) & 0xFF;
  const std::uint32_t b = peripheralId & 0xFF;
  if ((peripheralId & 0xFFFF0000u) != 0xF0000000u || (reg & 3) != 0 || reg / 4 >= kClassCount ||
      b > 31) {
    return false;
  }
  *index = reg / 4;
  *bit = b;
  return true;
}

bool SysCtl::peripheralClocked(std::uint32_t peripheralId) const {
  unsigned index = 0, bit = 0;
  return decodeId(peripheralId, &index, &bit) && ((rcgc_[index] >> bit) & 1u) != 0;
}

bool SysCtl::peripheralReady(std::uint32_t peripheralId) const {
  unsigned index = 0, bit = 0;
  return decodeId(peripheralId, &index, &bit) && ((readyBits(index) >> bit) & 1u) != 0;
}

Picos SysCtl::readyDelay() const {
  // Five cycles take 312500 ps at 16 MHz and 62500 ps at 80 MHz. Callers store the resulting time,
  // so a later clock change does not move a ready time already set.
  return static_cast<Picos>(kReadyCycles) * kPicosPerSecond / clockHz_;
}

std::uint32_t SysCtl::readyBits(unsigned index) const {
  // A peripheral is ready when it is clocked, not held in reset and past its ready time. Gating it
  // off or asserting its reset therefore clears the bit at once.
  const std::uint32_t candidates = rcgc_[index] & ~sr_[index];
  std::uint32_t ready = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (((candidates >> bit) & 1u) != 0 && timeline_.now() >= readyAt_[index][bit]) {
      ready |= 1u << bit;
    }
  }
  return ready;
}

std::uint32_t SysCtl::read(std::uint32_t offset, unsigned size) {
  // Registers are accessed as whole aligned words. unmodelled() must not return: the default case
  // at the end of this function has no value to give after it.
  if (size != 4 || (offset & 3) != 0) {
    unmodelled(offset, false);
  }
  catchUp();
  // The range test has to come before classMask(), whose table has kClassCount entries. A class
  // with no instances on this part falls through to the unmodelled case, as it does for the other
  // blocks below.
  if (offset >= kSrBlock && offset < kSrBlock + 4 * kClassCount && classMask((offset - kSrBlock) / 4)) {
    return sr_[(offset - kSrBlock) / 4];
  }
  if (offset >= kRcgcBlock && offset < kRcgcBlock + 4 * kClassCount &&
      classMask((offset - kRcgcBlock) / 4)) {
    return rcgc_[(offset - kRcgcBlock) / 4];
  }
  if (offset >= kPrBlock && offset < kPrBlock + 4 * kClassCount && classMask((offset - kPrBlock) / 4)) {
    return readyBits((offset - kPrBlock) / 4);
  }
  if (offset >= kPpBlock && offset < kPpBlock + 4 * kClassCount && classMask((offset - kPpBlock) / 4)) {
    return classMask((offset - kPpBlock) / 4);
  }
  if (offset >= kScgcBlock && offset < kScgcBlock + 4 * kClassCount && classMask((offset - kScgcBlock) / 4)) {
    return scgc_[(offset - kScgcBlock) / 4];
  }
  if (offset >= kDcgcBlock && offset < kDcgcBlock + 4 * kClassCount && classMask((offset - kDcgcBlock) / 4)) {
    return dcgc_[(offset - kDcgcBlock) / 4];
  }
  if (offset >= kSrcr0 && offset <= kSrcr2) return readLegacy(sr_, (offset - kSrcr0) / 4);
  if (offset >= kRcgc0 && offset <= kRcgc2) return readLegacy(rcgc_, (offset - kRcgc0) / 4);
  if (offset >= kScgc0 && offset <= kScgc2) return readLegacy(scgc_, (offset - kScgc0) / 4);
  if (offset >= kDcgc0 && offset <= kDcgc2) return readLegacy(dcgc_, (offset - kDcgc0) / 4);
  switch (offset) {
    case kDid0:
      return kDid0Value;
    case kDid1:
      return kDid1Value;
    case kResc:
      return resc_;
    case kMoscCtl:
      return moscctl_;
    case kPllFreq0:
      return pllFreq0();
    case kPllFreq1:
      return kPllFreq1Value;
    case kRis:
      return ris_;
    case kImc:
      return 0;
    case kMisc:
      return 0;  // no interrupt is ever unmasked (IMC stays 0)
    case kRcc:
      return rcc_;
    case kRcc2:
      return rcc2_;
    case kGpioHbCtl:
      return gpiohbctl_;
    case kPllStat:
      // catchUp() above has already latched a lock that is due, so the plain flag is enough.
      return pllLocked_ ? 1u : 0u;
    default:
      unmodelled(offset, false);
  }
}

void SysCtl::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (size != 4 || (offset & 3) != 0) {
    unmodelled(offset, true);
  }
  // Events due before this write must be latched under the old settings. writeClock() also relies
  // on it to know whether the main oscillator is already running.
  catchUp();
  if (offset >= kSrBlock && offset < kSrBlock + 4 * kClassCount && classMask((offset - kSrBlock) / 4)) {
    writeReset((offset - kSrBlock) / 4, value);
    return;
  }
  if (offset >= kRcgcBlock && offset < kRcgcBlock + 4 * kClassCount &&
      classMask((offset - kRcgcBlock) / 4)) {
    writeGating((offset - kRcgcBlock) / 4, value);
    return;
  }
  if (offset >= kScgcBlock && offset < kScgcBlock + 4 * kClassCount && classMask((offset - kScgcBlock) / 4)) {
    storeSleepGating((offset - kScgcBlock) / 4, value);
    return;
  }
  if (offset >= kDcgcBlock && offset < kDcgcBlock + 4 * kClassCount && classMask((offset - kDcgcBlock) / 4)) {
    storeDeepSleepGating((offset - kDcgcBlock) / 4, value);
    return;
  }
  if (offset >= kSrcr0 && offset <= kSrcr2) {
    writeLegacy(sr_, (offset - kSrcr0) / 4, value, &SysCtl::writeReset);
    return;
  }
  if (offset >= kRcgc0 && offset <= kRcgc2) {
    writeLegacy(rcgc_, (offset - kRcgc0) / 4, value, &SysCtl::writeGating);
    return;
  }
  if (offset >= kScgc0 && offset <= kScgc2) {
    writeLegacy(scgc_, (offset - kScgc0) / 4, value, &SysCtl::storeSleepGating);
    return;
  }
  if (offset >= kDcgc0 && offset <= kDcgc2) {
    writeLegacy(dcgc_, (offset - kDcgc0) / 4, value, &SysCtl::storeDeepSleepGating);
    return;
  }
  switch (offset) {
    case kResc:
      resc_ &= value & kRescBits;  // a cause is cleared by writing 0 to it
      return;
    case kMoscCtl:
      moscctl_ = value & kMoscCtlBits;
      return;
    case kImc:
      if (value != 0) {
        throwModelFault(name() + ": system control interrupts are not modelled (IMC write)",
                        base() + offset);
      }
      return;
    case kMisc:
      // Writing 1 clears a bit here, the opposite of RESC. Only the latched event goes: after
      // writing 0x40 the PLL still reads as locked in PLLSTAT.
      ris_ &= ~(value & (kRisPllLock | kRisMoscUp));
      return;
    case kRcc:
      // Bits outside the writable mask keep their old value. The other clock register is passed
      // unchanged, because the two together decide the clock.
      writeClock((value & kRccWritable) | (rcc_ & ~kRccWritable), rcc2_, offset);
      return;
    case kRcc2:
      writeClock(rcc_, (value & kRcc2Writable) | (rcc2_ & ~kRcc2Writable), offset);
      return;
    case kGpioHbCtl:
      gpiohbctl_ = (gpiohbctl_ & ~0x3Fu) | (value & 0x3Fu);  // ports A-F; the rest stays as it is
      return;
    case kRis:
    case kPllStat:
    case kDid0:
    case kDid1:
    case kPllFreq0:
    case kPllFreq1:
      throwModelFault(name() + ": write to a read-only register", base() + offset);
    default:
      // The ready and peripheral-present blocks are read-only, which is reported apart from an
      // unknown offset. Classes without instances still count as unmodelled.
      if ((offset >= kPrBlock && offset < kPrBlock + 4 * kClassCount && classMask((offset - kPrBlock) / 4)) ||
          (offset >= kPpBlock && offset < kPpBlock + 4 * kClassCount && classMask((offset - kPpBlock) / 4))) {
        throwModelFault(name() + ": write to a read-only register", base() + offset);
      }
      unmodelled(offset, true);
  }
}

void SysCtl::writeClock(std::uint32_t newRcc, std::uint32_t newRcc2, std::uint32_t offset) {
  const ClockChoice old = choiceOf(rcc_, rcc2_);
  const ClockChoice next = choiceOf(newRcc, newRcc2);
  const std::uint32_t at = base() + offset;

  // Work out the new clock before changing anything: a configuration the
  // chip cannot run from is reported and leaves the registers as they were.
  std::uint64_t hz = 0;
  // The chip runs from the main oscillator (directly, or through the PLL)
  // only once it oscillates; on a board without a crystal it never does.
  const bool moscDisabled = (newRcc & kRccMoscDis) != 0;
  // Covers both uses of the crystal, directly and as the reference of a powered PLL. The frequency
  // code below dereferences crystalHz_ and indexes kXtalHz without further tests, so it depends on
  // these checks.
  if (next.osc == 0 && (next.bypass || !next.pllPoweredDown)) {
    const char* use = next.bypass ? "system clock" : "PLL reference";
    if (!crystalHz_) {
      throwModelFault(name() + ": " + use + " taken from the main oscillator, but this board has no " +
                      "crystal: the chip would stop", at);
    }
    // moscRunning_ reflects the time before this write, so clearing MOSCDIS and selecting the main
    // oscillator in a single write is a fault.
    if (moscDisabled || !moscRunning_) {
      throwModelFault(name() + ": " + use + " taken from the main oscillator before it runs " +
                      "(MOSCDIS clear and RIS.MOSCPUPRIS set first)", at);
    }
    if (next.xtal < 0x06 || next.xtal - 0x06 >= std::size(kXtalHz)) {
      throwModelFault(name() + ": " + use + " from the main oscillator with a reserved XTAL value", at);
    }
  }
  if (!next.bypass) {
    if (next.pllPoweredDown) {
      throwModelFault(name() + ": system clock taken from the PLL while it is powered down", at);
    }
    // DIV400 divides the full 400 MHz by a 7-bit field plus one: a field of 4 gives 80 MHz.
    // Otherwise the PLL supplies 200 MHz, which the system divider below takes further.
    if (next.rcc2 && (newRcc2 & kRcc2Div400) != 0) {
      hz = kPllHz / (((newRcc2 >> 22) & 0x7F) + 1);
    } else {
      hz = kPllHz / 2;
    }
    // The PLL multiplies the crystal by what XTAL says it is.
    if (next.osc == 0) {
      // A crystal that differs from XTAL scales the result: 8 MHz fitted with XTAL at 0x15 (16
      // MHz) turns 200 MHz into 100 MHz. Multiplying before dividing keeps the precision, and hz
      // is 64 bits wide to hold the product.
      hz = hz * *crystalHz_ / kXtalHz[next.xtal - 0x06];
    }
  } else {
    switch (next.osc) {
      case 0:
        hz = *crystalHz_;
        break;
      case 1:
        hz = kPioscHz;
        break;
      case 2:
        hz = kPioscHz / 4;
        break;
      case 3:
        hz = 30000;
        break;
      case 7:
        hz = 32768;
        break;
      default:
        // Sources 4 to 6 end here; the two-bit field in RCC cannot express them.
        throwModelFault(name() + ": reserved oscillator source in RCC2", at);
    }
  }
  // On this path the divider has already been applied, so dividing again below would be wrong.
  const bool pllDividesDirect = !next.bypass && next.rcc2 && (newRcc2 & kRcc2Div400) != 0;
  // PLL output is divided whatever USESYSDIV says; a bypassed clock is divided only when that bit
  // is set. An RCC divider field of 3 turns 200 MHz into 50 MHz.
  if (!pllDividesDirect && (!next.bypass || (newRcc & kRccUseSysDiv) != 0)) {
    hz /= next.rcc2 ? ((newRcc2 >> 23) & 0x3F) + 1 : ((newRcc >> 23) & 0xF) + 1;
  }

  const Picos now = timeline_.now();
  // The start-up time runs from the moment MOSCDIS goes from set to clear. Later writes that leave
  // it clear do not restart it, and without a crystal no start is recorded.
  if ((rcc_ & kRccMoscDis) != 0 && !moscDisabled) {
    if (crystalHz_) {
      moscUpAt_ = now + kMoscStartTime;
    }
  } else if (moscDisabled) {
    moscUpAt_.reset();
    moscRunning_ = false;
  }
  // Powering the PLL up or changing its reference starts a new lock period. Rewriting the same
  // selection keeps the present lock, or the one in progress.
  const bool referenceChanged = old.osc != next.osc || old.xtal != next.xtal;
  if (next.pllPoweredDown) {
    pllLocked_ = false;
    pllLockAt_.reset();
  } else if (old.pllPoweredDown || referenceChanged) {
    pllLocked_ = false;
    pllLockAt_ = now + kPllLockTime;
  }

  // The registers change last, since the MOSCDIS test above still needs the old rcc_.
  rcc_ = newRcc;
  rcc2_ = newRcc2;
  clockHz_ = static_cast<std::uint32_t>(hz);
  // The PLL's reference is the crystal or the internal oscillator.
  clockSource_ = !next.bypass && next.osc != 0 ? 1 : next.osc;
}

// A PLL clock carries the error of its reference, so clockSource_ names that reference and not the
// PLL. Sources 3 and 7 count as exact.
std::int32_t SysCtl::clockDeviationPpm() const {
  switch (clockSource_) {
    case 0:
      return crystalPpm_;
    case 1:
    case 2:
      return pioscPpm_;
    default:
      return 0;
  }
}

void SysCtl::writeGating(unsigned index, std::uint32_t value) {
  value &= classMask(index);
  // Only bits going from 0 to 1 get a new ready time. Writing 1 to a peripheral that is already
  // clocked does not make it unready again.
  const std::uint32_t rising = value & ~rcgc_[index];
  const Picos readyAt = timeline_.now() + readyDelay();
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((rising >> bit) & 1u) {
      readyAt_[index][bit] = readyAt;
    }
  }
  rcgc_[index] = value;
}

void SysCtl::writeReset(unsigned index, std::uint32_t value) {
  value &= classMask(index);
  const std::uint32_t asserted = value & ~sr_[index];
  const std::uint32_t released = sr_[index] & ~value;
  // Stored before the handler runs, so a handler that asks about this peripheral finds it in reset
  // and not ready.
  sr_[index] = value;
  const Picos readyAt = timeline_.now() + readyDelay();
  for (unsigned bit = 0; bit < 32; ++bit) {
    // Leaving reset starts the ready delay again, even if the clock stayed on throughout.
    if ((released >> bit) & 1u) {
      readyAt_[index][bit] = readyAt;
    }
    if (((asserted >> bit) & 1u) && resetHandler_) {
      // Rebuilds the identifier that decodeId() takes apart: index 6, bit 0 becomes 0xF0001800,
      // UART0. A bit that was already set does not call the handler again.
      resetHandler_(0xF0000000u | ((index * 4) << 8) | bit);
    }
  }
}

}  // namespace bench

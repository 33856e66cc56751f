/*
 * Builds the chip's peripheral models on one timeline and routes each processor access to the
 * model or memory that owns the address. An access tries the memories, then a table of 4 KB pages
 * filled by the constructor, then the bit-band aliases, which turn into word accesses on the same
 * path; whatever is left throws. A second list, gated_, pairs peripherals with their ids, and
 * sleep, wake and single-peripheral resets walk it. A chip reset goes through the models in turn
 * and leaves virtual time where it is.
 */
#include "tm4c123.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "block_map.h"
#include "can.h"
#include "flash_ctrl.h"
#include "gpio.h"
#include "gptimer.h"
#include "rom_table.h"
#include "scs.h"
#include "sysctl.h"
#include "uart.h"
#include "watchdog.h"

namespace bench {

namespace {
constexpr std::uint32_t kApbBase = 0x40000000;
constexpr std::uint32_t kApbEnd = 0x40100000;
constexpr std::uint32_t kRomBase = 0x01000000;
constexpr std::uint32_t kRomEnd = 0x01010000;
constexpr std::uint32_t kScsEnd = SystemControlSpace::kBase + 0x1000;

struct PortInfo {
  char letter;
  std::uint32_t base;
};
constexpr PortInfo kPorts[6] = {{'A', 0x40004000}, {'B', 0x40005000}, {'C', 0x40006000},
                                {'D', 0x40007000}, {'E', 0x40024000}, {'F', 0x40025000}};
}  // namespace

Tm4c123::Tm4c123() {
  // The order counts: these three are built from one another, and the peripherals below are built
  // on *ctx_.
  sysctl_ = std::make_unique<SysCtl>(timeline_);
  scs_ = std::make_unique<SystemControlSpace>(timeline_, *sysctl_);
  ctx_ = std::make_unique<ChipContext>(ChipContext{timeline_, *sysctl_, *scs_});
  for (unsigned i = 0; i < 6; ++i) {
    gpio_[i] = std::make_unique<GpioPort>(kPorts[i].letter, kPorts[i].base, 0xF0000800u + i, *ctx_);
  }
  for (unsigned i = 0; i < kUartCount; ++i) {
    uarts_[i] = std::make_unique<Uart>(i, 0x4000C000u + 0x1000u * i, kUartIrq[i], 0xF0001800u + i, *ctx_);
  }
  can0_ = std::make_unique<CanController>(0x40040000, kCan0Irq, 0xF0003400u, *ctx_);
  can1_ = std::make_unique<CanController>(0x40041000, kCan1Irq, 0xF0003401u, *ctx_);
  for (unsigned i = 0; i < 6; ++i) {
    timers_[i] = std::make_unique<GpTimer>(i, false, 0x40030000u + 0x1000u * i, kTimerIrqA[i], kTimerIrqA[i] + 1,
                                           0xF0000400u + i, *ctx_);
    wideTimers_[i] = std::make_unique<GpTimer>(i, true, kWideTimerBase[i], kWideTimerIrqA[i], kWideTimerIrqA[i] + 1,
                                               0xF0005C00u + i, *ctx_);
  }
  watchdogLine_ = std::make_unique<SharedLine>(*scs_, kWatchdogIrq);
  for (unsigned i = 0; i < 2; ++i) {
    watchdogs_[i] = std::make_unique<Watchdog>(i, 0x40000000u + 0x1000u * i, 0xF0000000u + i, *watchdogLine_, *ctx_,
                                               [this](unsigned n) {
                                                 // The handler is looked up when a watchdog fires, so
                                                 // onResetRequest can be called after construction;
                                                 // until then the request does nothing.
                                                 if (resetRequest_) {
                                                   resetRequest_(n == 0 ? ResetCause::Watchdog0
                                                                         : ResetCause::Watchdog1);
                                                 }
                                               });
  }
  flashCtrl_ = std::make_unique<FlashController>(flash_, *ctx_);
  rom_ = std::make_unique<RomTable>(code_, &timeline_);

  // These ids must match the ones given to the constructors above: a UART checks its clock by its
  // own copy, while sleep gating and peripheral resets go by this list.
  for (unsigned i = 0; i < 6; ++i) gated(*gpio_[i], 0xF0000800u + i);
  for (unsigned i = 0; i < kUartCount; ++i) gated(*uarts_[i], 0xF0001800u + i);
  gated(*can0_, 0xF0003400u);
  gated(*can1_, 0xF0003401u);
  for (unsigned i = 0; i < 6; ++i) {
    gated(*timers_[i], 0xF0000400u + i);
    gated(*wideTimers_[i], 0xF0005C00u + i);
  }
  for (unsigned i = 0; i < 2; ++i) gated(*watchdogs_[i], 0xF0000000u + i);

  // SysCtlPeripheralReset puts one peripheral back to its reset state.
  sysctl_->onPeripheralReset([this](std::uint32_t id) {
    for (const GatedPeripheral& g : gated_) {
      if (g.id == id) g.peripheral->reset();
    }
  });

  map(*sysctl_);
  for (unsigned i = 0; i < 6; ++i) {
    map(*gpio_[i]);
    gpioHighPerformance_[i] =
        std::make_unique<GpioHighPerformanceAperture>(*gpio_[i], GpioPort::kHighPerformanceBase + 0x1000u * i);
    map(*gpioHighPerformance_[i]);
  }
  for (auto& uart : uarts_) {
    map(*uart);
  }
  for (auto& timer : timers_) {
    map(*timer);
  }
  for (auto& timer : wideTimers_) {
    map(*timer);
  }
  map(*can0_);
  map(*can1_);
  for (auto& watchdog : watchdogs_) {
    map(*watchdog);
  }
  map(*flashCtrl_);
  // All 16 ROM pages lead to the one table, which gets offsets from its own base rather than from
  // the page.
  for (std::uint32_t a = kRomBase; a < kRomEnd; a += 0x1000) {
    romPages_[(a - kRomBase) >> 12] = rom_.get();
  }
}

// Defaulted here because unique_ptr needs the complete peripheral types to delete them. Members
// are destroyed in reverse order of declaration, so timeline_ outlives the UARTs, whose
// destructors cancel events on it.
Tm4c123::~Tm4c123() = default;

void Tm4c123::gated(Peripheral& p, std::uint32_t peripheralId) {
  gated_.push_back(GatedPeripheral{&p, peripheralId, true});
}

void Tm4c123::applyModuleClocks() {
  for (GatedPeripheral& g : gated_) {
    // In Run mode each entry counts as clocked; only in sleep does moduleClocked decide. A model
    // is told just when its state changes, so a second call in the same state does nothing.
    const bool clocked = sysctl_->powerMode() == PowerMode::Run || sysctl_->moduleClocked(g.id);
    if (clocked != g.clocked) {
      g.clocked = clocked;
      g.peripheral->setModuleClock(clocked);
    }
  }
}

void Tm4c123::enterSleep(bool deep) {
  // The mode goes first, because applyModuleClocks reads it back from sysctl_.
  sysctl_->setPowerMode(deep ? PowerMode::DeepSleep : PowerMode::Sleep);
  // Without RCC.ACG sleep keeps the run-mode gating: nothing changes, and
  // a program that sleeps between interrupts pays nothing for it.
  sleepGated_ = sysctl_->autoClockGating();
  if (sleepGated_) applyModuleClocks();
}

void Tm4c123::wake() {
  sysctl_->setPowerMode(PowerMode::Run);
  if (!sleepGated_) return;
  sleepGated_ = false;
  applyModuleClocks();
}

void Tm4c123::map(Peripheral& p, std::uint32_t size) {
  // A base must lie in the APB window on a 4 KB boundary, since the index comes straight from the
  // address: port E at 0x40024000 gets page 0x24.
  for (std::uint32_t a = p.base(); a < p.base() + size; a += 0x1000) {
    apbPages_[(a - kApbBase) >> 12] = &p;
  }
}

Peripheral* Tm4c123::peripheralAt(std::uint32_t address) {
  if (address >= kApbBase && address < kApbEnd) {
    return apbPages_[(address - kApbBase) >> 12];
  }
  if (address >= SystemControlSpace::kBase && address < kScsEnd) {
    return scs_.get();
  }
  if (address >= kRomBase && address < kRomEnd) {
    return romPages_[(address - kRomBase) >> 12];
  }
  return nullptr;
}

std::uint32_t Tm4c123::read(std::uint32_t address, unsigned size) {
  if (flash_.contains(address, size)) {
    return flash_.read(address, size);
  }
  if (sram_.contains(address, size)) {
    return sram_.read(address, size);
  }
  if (Peripheral* p = peripheralAt(address)) {
    return p->read(address - p->base(), size);
  }
  std::uint32_t bit = 0;
  if (bitBandRead(address, bit)) return bit;
  unmappedAccess(address, false);
}

void Tm4c123::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  if (sram_.contains(address, size)) {
    sram_.write(address, value, size);
    return;
  }
  if (flash_.contains(address, size)) {
    throwModelFault("store to flash (flash is written through the flash controller)", address);
  }
  if (Peripheral* p = peripheralAt(address)) {
    p->write(address - p->base(), value, size);
    return;
  }
  if (bitBandWrite(address, value)) return;
  unmappedAccess(address, true);
}

namespace {
// The word and bit a bit-band alias address stands for.
struct BitBandTarget {
  std::uint32_t word;
  unsigned bit;
};
std::optional<BitBandTarget> bitBandTarget(std::uint32_t address) {
  std::uint32_t region = 0, offset = 0;
  // One unsigned comparison covers both ends: an address below the alias wraps to a huge number
  // and fails the test.
  if (address - Tm4c123::kBitBandSram < Tm4c123::kBitBandSramSize) {
    region = Sram::kBase;
    offset = address - Tm4c123::kBitBandSram;
  } else if (address - Tm4c123::kBitBandPeripheral < Tm4c123::kBitBandPeripheralSize) {
    region = kApbBase;
    offset = address - Tm4c123::kBitBandPeripheral;
  } else {
    return std::nullopt;
  }
  // Each 4-byte alias word stands for one bit, so 128 alias bytes cover one word. Alias offset
  // 0x94 is bit 37 of the region: (0x94 >> 5) & ~3 gives word offset 4, and (0x94 >> 2) & 31 gives
  // bit 5.
  return BitBandTarget{region + ((offset >> 5) & ~3u), (offset >> 2) & 31u};
}
}  // namespace

bool Tm4c123::bitBandRead(std::uint32_t address, std::uint32_t& value) {
  const auto t = bitBandTarget(address);
  if (!t) return false;
  // The whole word is read, with its side effects: reading one bit of a UART's DR through the
  // alias takes a character out of the FIFO.
  value = (read(t->word, 4) >> t->bit) & 1u;
  return true;
}

bool Tm4c123::bitBandWrite(std::uint32_t address, std::uint32_t value) {
  const auto t = bitBandTarget(address);
  if (!t) return false;
  // Only bit 0 of the value counts. The other bits go back as they were read; the UART's ICR reads
  // as zero, so an alias store of 1 there clears just the one flag.
  const std::uint32_t word = read(t->word, 4);
  const std::uint32_t mask = 1u << t->bit;
  write(t->word, (value & 1u) ? (word | mask) : (word & ~mask), 4);
  return true;
}

void Tm4c123::unmappedAccess(std::uint32_t address, bool isWrite) {
  if (const char* block = blockAt(address)) {
    throw unmodelledAccess(block, isWrite, address, "block");
  }
  throwBusError(isWrite ? "write to an unmapped address" : "read of an unmapped address", address);
}

void Tm4c123::reset(ResetCause cause) {
  scs_->reset();
  sysctl_->reset(cause);
  for (auto& port : gpio_) {
    port->reset();
  }
  for (auto& uart : uarts_) {
    uart->reset();
  }
  for (auto& timer : timers_) {
    timer->reset();
  }
  for (auto& timer : wideTimers_) {
    timer->reset();
  }
  can0_->reset();
  can1_->reset();
  for (auto& watchdog : watchdogs_) {
    watchdog->reset();
  }
  flashCtrl_->reset();
  rom_->reset();
  for (GatedPeripheral& g : gated_) g.clocked = true;  // each model's reset started its clock
  sleepGated_ = false;
  scs_->reset();  // again, now that the peripherals have dropped their lines
}

GpioPort& Tm4c123::gpio(char port) {
  if (port < 'A' || port > 'F') {
    throw std::out_of_range(std::string("no GPIO port ") + port);
  }
  return *gpio_[static_cast<unsigned>(port - 'A')];
}

Uart& Tm4c123::uart(unsigned n) {
  if (n >= kUartCount) {
    throw std::out_of_range("no UART" + std::to_string(n));
  }
  return *uarts_[n];
}

Picos Tm4c123::cycles(std::uint64_t n) const {
  // The product needs 128 bits: past about 18.4 million cycles it no longer fits in 64. At 80 MHz
  // one cycle is 12500 ps; a fraction of a picosecond is dropped.
  const unsigned __int128 ps = static_cast<unsigned __int128>(n) * kPicosPerSecond;
  return static_cast<Picos>(ps / systemClockHz());
}

}  // namespace bench

// System control of the TM4C123 at 0x400FE000: clock configuration
// (RCC/RCC2, PLL lock, main oscillator start), run-mode clock gating,
// peripheral ready and software reset of the peripherals.
#ifndef BENCH_CHIP_SYSCTL_H
#define BENCH_CHIP_SYSCTL_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "peripheral.h"
#include "timeline.h"

namespace bench {

// What brought the chip out of reset, as RESC records it.
enum class ResetCause { PowerOn, External, Software, Watchdog0, Watchdog1 };

// The processor running, or waiting in WFI with SCR.SLEEPDEEP clear or set.
enum class PowerMode { Run, Sleep, DeepSleep };

class SysCtl : public Peripheral, public SystemClock {
 public:
  static constexpr std::uint32_t kBase = 0x400FE000;
  static constexpr std::uint32_t kResetRcc = 0x078E3AD1;
  static constexpr std::uint32_t kResetRcc2 = 0x07C06810;
  static constexpr std::uint32_t kResetGpioHbCtl = 0x00007E00;
  static constexpr std::uint32_t kPioscHz = 16000000;
  static constexpr std::uint32_t kPllHz = 400000000;
  // From PLL power-up (or a new reference) to lock.
  static constexpr Picos kPllLockTime = picosFromMicros(32);
  // From clearing MOSCDIS until the crystal oscillator runs.
  static constexpr Picos kMoscStartTime = picosFromMicros(500);
  // System clock cycles from enabling a peripheral's clock to its ready bit.
  static constexpr unsigned kReadyCycles = 5;

  explicit SysCtl(Timeline& timeline);

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  // Power-on reset (RESC shows POR alone).
  void reset() override;
  // Any other reset: RESC keeps its causes and adds this one.
  void reset(ResetCause cause);

  std::uint32_t systemClockHz() const final { return clockHz_; }

  // The board's crystal on the main oscillator's pins (16 MHz unless set),
  // or none: then the oscillator never starts, and a clock taken from it
  // stops the chip. A board property: it stays over resets.
  void setCrystal(std::optional<std::uint32_t> hz) { crystalHz_ = hz; }
  std::optional<std::uint32_t> crystal() const { return crystalHz_; }
  // How far the board's internal oscillator and its crystal are off, in
  // parts per million (0 for both unless set). A board property, like the
  // crystal. The low-frequency and hibernation oscillators count as exact.
  void setOscillatorDeviations(std::int32_t pioscPpm, std::int32_t crystalPpm) {
    pioscPpm_ = pioscPpm;
    crystalPpm_ = crystalPpm;
  }
  std::int32_t clockDeviationPpm() const override;
  bool peripheralClocked(std::uint32_t peripheralId) const override;
  // Whether a peripheral's module clock runs in the present power mode:
  // run-mode gating (RCGC) while the processor runs, and while it sleeps
  // too unless RCC.ACG hands gating to SCGC (sleep) or DCGC (deep sleep).
  bool moduleClocked(std::uint32_t peripheralId) const;
  PowerMode powerMode() const { return mode_; }
  void setPowerMode(PowerMode mode) { mode_ = mode; }
  // RCC.ACG: sleep and deep sleep follow their own gating registers.
  bool autoClockGating() const { return (rcc_ & (1u << 27)) != 0; }
  std::uint32_t gpioHighPerformanceBus() const override { return gpiohbctl_ & 0x3Fu; }

  // Test-facing view.
  std::uint32_t rcc() const { return rcc_; }
  std::uint32_t rcc2() const { return rcc2_; }
  bool pllLocked() const;
  bool peripheralReady(std::uint32_t peripheralId) const;

  // Called with the peripheral identifier when software puts a peripheral
  // into reset (SRxxx bit set), so the chip can reset that model.
  void onPeripheralReset(std::function<void(std::uint32_t peripheralId)> handler) {
    resetHandler_ = std::move(handler);
  }

 private:
  // One register of the per-class blocks (SRxxx at 0x500, RCGCxxx at 0x600,
  // PRxxx at 0xA00): its offset within the block and the bits that exist.
  static constexpr unsigned kClassCount = 24;  // block offsets 0x00..0x5C
  static std::uint32_t classMask(unsigned index);

  void catchUp();  // latches lock and start-up events that are due
  void writeClock(std::uint32_t newRcc, std::uint32_t newRcc2, std::uint32_t offset);
  void writeGating(unsigned index, std::uint32_t value);
  // RCGC0-2, SCGC0-2, DCGC0-2 and SRCR0-2: the same bits as the per-class
  // registers, gathered in the older layout (register 0, 1 or 2).
  std::uint32_t readLegacy(const std::array<std::uint32_t, kClassCount>& bits, unsigned reg) const;
  void writeLegacy(std::array<std::uint32_t, kClassCount>& bits, unsigned reg, std::uint32_t value,
                   void (SysCtl::*apply)(unsigned, std::uint32_t));
  void storeSleepGating(unsigned index, std::uint32_t value);
  void storeDeepSleepGating(unsigned index, std::uint32_t value);
  std::uint32_t pllFreq0() const;
  void writeReset(unsigned index, std::uint32_t value);
  std::uint32_t readyBits(unsigned index) const;
  Picos readyDelay() const;
  static bool decodeId(std::uint32_t peripheralId, unsigned* index, unsigned* bit);

  Timeline& timeline_;

  std::uint32_t rcc_ = kResetRcc;    // SYSCTL_RCC
  std::uint32_t rcc2_ = kResetRcc2;  // SYSCTL_RCC2
  std::uint32_t ris_ = 0;            // SYSCTL_RIS (latched PLLLRIS, MOSCPUPRIS)
  std::uint32_t gpiohbctl_ = kResetGpioHbCtl;  // SYSCTL_GPIOHBCTL
  std::uint32_t clockHz_ = kPioscHz; // decoded from RCC/RCC2
  unsigned clockSource_ = 1;         // OSCSRC of the running clock: 0 crystal, 1-2 PIOSC
  std::int32_t pioscPpm_ = 0;
  std::int32_t crystalPpm_ = 0;
  bool pllLocked_ = false;           // SYSCTL_PLLSTAT.LOCK
  std::optional<Picos> pllLockAt_;   // lock in progress
  std::optional<Picos> moscUpAt_;    // main oscillator starting
  bool moscRunning_ = false;         // started, and MOSCDIS still clear
  std::optional<std::uint32_t> crystalHz_ = kPioscHz;  // fitted crystal, not a register
  std::array<std::uint32_t, kClassCount> rcgc_{};  // SYSCTL_RCGCxxx
  std::array<std::uint32_t, kClassCount> sr_{};    // SYSCTL_SRxxx
  std::array<std::uint32_t, kClassCount> scgc_{};  // SYSCTL_SCGCxxx (sleep mode)
  std::array<std::uint32_t, kClassCount> dcgc_{};  // SYSCTL_DCGCxxx (deep-sleep mode)
  PowerMode mode_ = PowerMode::Run;
  std::uint32_t resc_ = 0;     // SYSCTL_RESC
  std::uint32_t moscctl_ = 0;  // SYSCTL_MOSCCTL
  // When each peripheral's ready bit (SYSCTL_PRxxx) comes up once clocked.
  std::array<std::array<Picos, 32>, kClassCount> readyAt_{};
  std::function<void(std::uint32_t)> resetHandler_;
};

}  // namespace bench

#endif  // BENCH_CHIP_SYSCTL_H

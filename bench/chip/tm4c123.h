// One TM4C123: memory map, processor-visible peripherals and the test's view
// of them. Register accesses from firmware arrive here through the seam.
#ifndef BENCH_CHIP_TM4C123_H
#define BENCH_CHIP_TM4C123_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "code_map.h"
#include "memory.h"
#include "peripheral.h"
#include "sysctl.h"
#include "timeline.h"

namespace bench {

class GpioPort;
class Uart;
class CanController;
class FlashController;
class GpTimer;
class SharedLine;
class Watchdog;
class SystemControlSpace;
class RomTable;

class Tm4c123 {
 public:
  Tm4c123();
  ~Tm4c123();
  Tm4c123(const Tm4c123&) = delete;
  Tm4c123& operator=(const Tm4c123&) = delete;

  // Processor accesses (size 1, 2 or 4). Unmapped addresses throw ModelFault.
  std::uint32_t read(std::uint32_t address, unsigned size);
  void write(std::uint32_t address, std::uint32_t value, unsigned size);

  // System reset: every peripheral to its reset values; flash is kept, and so
  // is SRAM, whose contents the program must not rely on. RESC records why.
  void reset(ResetCause cause = ResetCause::PowerOn);

  // The bit-band aliases as the processor's memory map places them.
  static constexpr std::uint32_t kBitBandSram = 0x22000000, kBitBandSramSize = 0x00100000;
  static constexpr std::uint32_t kBitBandPeripheral = 0x42000000, kBitBandPeripheralSize = 0x02000000;

  Timeline& timeline() { return timeline_; }
  CodeMap& code() { return code_; }
  FlashMemory& flash() { return flash_; }
  Sram& sram() { return sram_; }

  SysCtl& sysctl() { return *sysctl_; }
  GpioPort& gpio(char port);  // 'A' to 'F'
  Uart& uart0() { return *uarts_[0]; }
  Uart& uart(unsigned n);  // 0 to 7
  CanController& can0() { return *can0_; }
  CanController& can1() { return *can1_; }
  FlashController& flashController() { return *flashCtrl_; }
  SystemControlSpace& scs() { return *scs_; }
  RomTable& rom() { return *rom_; }

  // Processor cycles at the present system clock, as virtual time.
  Picos cycles(std::uint64_t n) const;
  std::uint32_t systemClockHz() const { return sysctl_->systemClockHz(); }

  // The processor waits in WFI (deep: SCR.SLEEPDEEP set) and wakes again:
  // each peripheral's module clock follows the gating of the mode.
  void enterSleep(bool deep);
  void wake();
  PowerMode powerMode() const { return sysctl_->powerMode(); }

  // Called when a watchdog or the reset pin resets the chip; the processor
  // resets it at its next instruction boundary with that cause.
  void onResetRequest(std::function<void(ResetCause)> request) { resetRequest_ = std::move(request); }
  // The reset pin pulled low and let go (a press of the board's reset
  // button): the chip restarts with the external cause in RESC.
  void pressReset() {
    if (resetRequest_) resetRequest_(ResetCause::External);
  }

  static constexpr unsigned kUartCount = 8;
  static constexpr unsigned kUartIrq[kUartCount] = {5, 6, 33, 59, 60, 61, 62, 63};
  static constexpr unsigned kUart0Irq = kUartIrq[0];
  static constexpr unsigned kWatchdogIrq = 18;  // both watchdogs
  static constexpr unsigned kCan0Irq = 39;
  static constexpr unsigned kCan1Irq = 40;
  // TIMER0-5, timer A's interrupt; B's is the next.
  static constexpr unsigned kTimerIrqA[6] = {19, 21, 23, 35, 70, 92};
  // WTIMER0-5, the same way.
  static constexpr unsigned kWideTimerIrqA[6] = {94, 96, 98, 100, 102, 104};
  static constexpr std::uint32_t kWideTimerBase[6] = {0x40036000, 0x40037000, 0x4004C000,
                                                      0x4004D000, 0x4004E000, 0x4004F000};

 private:
  void map(Peripheral& p, std::uint32_t size = 0x1000);
  // A peripheral its gating registers reach (driver identifier 0xF000ggbb).
  void gated(Peripheral& p, std::uint32_t peripheralId);
  void applyModuleClocks();
  Peripheral* peripheralAt(std::uint32_t address);
  // SRAM and peripheral bit-band aliases: one alias word a bit of the
  // region, read as 0 or 1, written by read-modify-write of the word that
  // holds the bit. False when the address is in neither alias.
  bool bitBandRead(std::uint32_t address, std::uint32_t& value);
  bool bitBandWrite(std::uint32_t address, std::uint32_t value);
  // Where no model answers: the block the chip has there, or nothing at all.
  [[noreturn]] static void unmappedAccess(std::uint32_t address, bool isWrite);

  Timeline timeline_;
  CodeMap code_;
  std::unique_ptr<ChipContext> ctx_;
  FlashMemory flash_;
  Sram sram_;
  std::unique_ptr<SystemControlSpace> scs_;
  std::unique_ptr<SysCtl> sysctl_;
  std::array<std::unique_ptr<GpioPort>, 6> gpio_;
  std::array<std::unique_ptr<Peripheral>, 6> gpioHighPerformance_;
  std::array<std::unique_ptr<Uart>, kUartCount> uarts_;  // UART0-7
  std::array<std::unique_ptr<GpTimer>, 6> timers_;  // TIMER0-5
  std::array<std::unique_ptr<GpTimer>, 6> wideTimers_;  // WTIMER0-5
  std::unique_ptr<CanController> can0_;
  std::unique_ptr<CanController> can1_;
  std::unique_ptr<SharedLine> watchdogLine_;
  std::array<std::unique_ptr<Watchdog>, 2> watchdogs_;  // WDT0, WDT1
  std::function<void(ResetCause)> resetRequest_;
  std::unique_ptr<FlashController> flashCtrl_;
  std::unique_ptr<RomTable> rom_;
  struct GatedPeripheral {
    Peripheral* peripheral;
    std::uint32_t id;
    bool clocked;  // its module clock, as last applied
  };
  std::vector<GatedPeripheral> gated_;
  bool sleepGated_ = false;  // the present sleep put peripherals on SCGC or DCGC
  std::array<Peripheral*, 256> apbPages_{};  // 0x40000000-0x400FFFFF in 4 KB pages
  std::array<Peripheral*, 16> romPages_{};   // 0x01000000-0x0100FFFF
};

}  // namespace bench

#endif  // BENCH_CHIP_TM4C123_H

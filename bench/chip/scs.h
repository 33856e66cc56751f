// The Cortex-M4 system control space at 0xE000E000: the interrupt
// controller (enable, pending, active, priority), SysTick and the system
// control block (CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR, SHCSR, the fault
// status and address registers, CPACR) and the floating-point context
// control (FPCCR, FPCAR, FPDSCR at its reset value, MVFR0/1) and the
// MPU's registers.
#ifndef BENCH_CHIP_SCS_H
#define BENCH_CHIP_SCS_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "mpu.h"
#include "peripheral.h"
#include "systick.h"

namespace bench {

class SystemControlSpace : public Peripheral, public InterruptLines {
 public:
  static constexpr std::uint32_t kBase = 0xE000E000;
  static constexpr unsigned kInterrupts = 139;

  // Exception numbers of the system exceptions software can make pending.
  static constexpr unsigned kNmi = 2, kPendSv = 14, kSysTick = 15;

  SystemControlSpace(Timeline& timeline, const SystemClock& clock);

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;

  // A peripheral's interrupt line. A rising level makes the interrupt
  // pending; a level still high when its handler ends makes it pending again.
  void setLine(unsigned irq, bool asserted) override;

  // The enabled pending interrupt to take next (lowest priority value, then
  // lowest number), if any.
  std::optional<unsigned> nextDeliverable() const;
  // Handler entry and exit for an interrupt.
  void acknowledge(unsigned irq);
  void complete(unsigned irq);

  // Counts every change that may bear on which exception is taken next:
  // register writes, lines, entries and returns. While it stands still, so
  // does nextException() (the processor's own masks aside).
  std::uint64_t changes() const { return changes_; }
  // The same over every exception (2, 14, 15 and 16 + interrupt): the
  // pending one to take next (0 when none), its entry (clears its pending
  // state) and the end of its handler. `active` / `nested` are the
  // processor's view of the running handler, for ICSR.VECTACTIVE and
  // RETTOBASE and SHCSR. A plain number: this runs at every peripheral
  // access of an instruction-level board.
  unsigned nextException() const {
    return systemPending_ == 0 ? interruptException() : nextWithSystem();
  }
  void enterException(unsigned exception, unsigned nested);
  void leaveException(unsigned exception, unsigned active, unsigned nested);
  // The priority of an exception the way pre-emption compares them: its
  // group priority under AIRCR.PRIGROUP.
  int groupPriority(int priority) const {
    // Negative (fixed) priorities and the thread level (256) stay as they are.
    return priority < 0 || priority > 255 ? priority : priority & static_cast<int>(groupMask_);
  }
  // Priority of exception 4 to 15 (0 elsewhere), or of 16 + interrupt.
  int configuredPriority(unsigned exception) const {
    return exception >= 16 ? priority(exception - 16) : systemHandlerPriority(exception);
  }

  // Fault status as a fault the processor takes leaves it (CFSR bits,
  // HFSR bits, and the faulting address for MMFAR or BFAR when valid).
  void recordFault(std::uint32_t cfsrBits, std::uint32_t hfsrBits, std::optional<std::uint32_t> address);

  // Priority byte of an interrupt (NVIC_PRIn) and of a system handler
  // (exception 4 to 15, from SHPR1-3), as an instruction-level core compares them.
  std::uint8_t priority(unsigned irq) const { return irq < priority_.size() ? priority_[irq] : 0; }
  std::uint8_t systemHandlerPriority(unsigned exception) const {
    if (exception < 4 || exception > 15) return 0;
    return static_cast<std::uint8_t>(shpr_[(exception - 4) / 4] >> (8 * (exception % 4)));
  }
  std::uint32_t shcsr() const { return shcsr_; }

  std::uint32_t vtor() const { return vtor_; }
  static constexpr std::uint32_t kScrSleepDeep = 1u << 2;
  static constexpr std::uint32_t kCcrUnalignTrp = 1u << 3, kCcrDiv0Trp = 1u << 4;
  std::uint32_t scr() const { return scr_; }
  std::uint32_t ccr() const { return ccr_; }
  std::uint32_t cpacr() const { return cpacr_; }
  // The core's lazy floating-point stacking keeps its state here, where
  // software reads it.
  static constexpr std::uint32_t kFpccrLspact = 1u << 0, kFpccrUser = 1u << 1, kFpccrThread = 1u << 3;
  static constexpr std::uint32_t kFpccrHfRdy = 1u << 4, kFpccrMmRdy = 1u << 5, kFpccrBfRdy = 1u << 6;
  static constexpr std::uint32_t kFpccrLspen = 1u << 30, kFpccrAspen = 1u << 31;
  std::uint32_t fpccr() const { return fpccr_; }
  void setFpccr(std::uint32_t value) { fpccr_ = value; }
  std::uint32_t fpcar() const { return fpcar_; }
  void setFpcar(std::uint32_t value) { fpcar_ = value & ~7u; }
  bool enabled(unsigned irq) const { return bit(enabled_, irq); }
  bool pending(unsigned irq) const { return bit(pending_, irq); }

  // Called when software requests a system reset through AIRCR.
  void onResetRequest(std::function<void()> request) { resetRequest_ = std::move(request); }

 private:
  using Bits = std::array<std::uint32_t, 5>;
  static bool bit(const Bits& b, unsigned irq) { return (b[irq / 32] >> (irq % 32)) & 1u; }
  static void set(Bits& b, unsigned irq, bool v) {
    const std::uint32_t m = 1u << (irq % 32);
    b[irq / 32] = v ? (b[irq / 32] | m) : (b[irq / 32] & ~m);
  }

  // 16 + the interrupt nextDeliverable gives, or 0.
  unsigned interruptException() const;
  unsigned nextWithSystem() const;
  std::uint32_t readIcsr() const;
  void writeIcsr(std::uint32_t value);
  std::uint32_t readByteWide(std::uint32_t offset, unsigned size);
  void writeByteWide(std::uint32_t offset, std::uint32_t value, unsigned size);

  SysTick systick_;
  Mpu mpu_;
  std::uint64_t changes_ = 0;
  // interruptException() as of changes_ == interruptsAt_: every access looks.
  mutable std::uint64_t interruptsAt_ = ~std::uint64_t{0};
  mutable unsigned interrupt_ = 0;
  std::uint32_t systemPending_ = 0;  // ICSR NMIPENDSET/PENDSVSET/PENDSTSET, by exception bit
  std::uint32_t systemActive_ = 0;   // running system handlers, by exception bit (SHCSR's active bits)
  unsigned vectActive_ = 0;          // ICSR.VECTACTIVE
  unsigned nested_ = 0;              // active handlers (RETTOBASE when 1)
  std::uint32_t groupMask_ = 0xFF;   // priority bits that pre-empt under PRIGROUP
  Bits enabled_{};   // NVIC_ENn / NVIC_DISn
  Bits pending_{};   // NVIC_PENDn / NVIC_UNPENDn
  Bits active_{};    // NVIC_ACTIVEn
  Bits level_{};     // the peripherals' lines
  std::array<std::uint8_t, 140> priority_{};  // NVIC_PRIn bytes
  std::uint32_t vtor_ = 0;   // NVIC_VTABLE
  std::uint32_t cpacr_ = 0;  // NVIC_CPAC
  std::uint32_t fpccr_ = kFpccrAspen | kFpccrLspen;  // FPCC
  std::uint32_t fpcar_ = 0;   // FPCA
  std::uint32_t scr_ = 0;    // NVIC_SYS_CTRL
  std::uint32_t ccr_ = 0x200;  // NVIC_CFG_CTRL
  std::array<std::uint32_t, 3> shpr_{};  // NVIC_SYS_PRI1..3
  std::uint32_t shcsr_ = 0;  // NVIC_SYS_HND_CTRL (enables; active bits from systemActive_)
  std::uint32_t cfsr_ = 0;   // NVIC_FAULT_STAT
  std::uint32_t hfsr_ = 0;   // NVIC_HFAULT_STAT
  std::uint32_t mmfar_ = 0;  // NVIC_MM_ADDR
  std::uint32_t bfar_ = 0;   // NVIC_FAULT_ADDR
  std::uint32_t aircrPriGroup_ = 0;
  std::function<void()> resetRequest_;
};

}  // namespace bench

#endif  // BENCH_CHIP_SCS_H

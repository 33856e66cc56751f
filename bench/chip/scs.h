// The Cortex-M4 system control space at 0xE000E000: the interrupt
// controller (enable, pending, active, priority) and the system control
// block registers the programs use (VTOR, CPACR, AIRCR, SCR, CCR, SHPR).
#ifndef BENCH_CHIP_SCS_H
#define BENCH_CHIP_SCS_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "peripheral.h"

namespace bench {

class SystemControlSpace : public Peripheral, public InterruptLines {
 public:
  static constexpr std::uint32_t kBase = 0xE000E000;
  static constexpr unsigned kInterrupts = 139;

  SystemControlSpace();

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

  // Priority byte of an interrupt (NVIC_PRIn) and of a system handler
  // (exception 4 to 15, from SHPR1-3), as an instruction-level core compares them.
  std::uint8_t priority(unsigned irq) const { return irq < priority_.size() ? priority_[irq] : 0; }
  std::uint8_t systemHandlerPriority(unsigned exception) const {
    if (exception < 4 || exception > 15) return 0;
    return static_cast<std::uint8_t>(shpr_[(exception - 4) / 4] >> (8 * (exception % 4)));
  }
  std::uint32_t shcsr() const { return shcsr_; }

  std::uint32_t vtor() const { return vtor_; }
  std::uint32_t cpacr() const { return cpacr_; }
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

  Bits enabled_{};   // NVIC_ENn / NVIC_DISn
  Bits pending_{};   // NVIC_PENDn / NVIC_UNPENDn
  Bits active_{};    // NVIC_ACTIVEn
  Bits level_{};     // the peripherals' lines
  std::array<std::uint8_t, 140> priority_{};  // NVIC_PRIn bytes
  std::uint32_t vtor_ = 0;   // NVIC_VTABLE
  std::uint32_t cpacr_ = 0;  // NVIC_CPAC
  std::uint32_t scr_ = 0;    // NVIC_SYS_CTRL
  std::uint32_t ccr_ = 0x200;  // NVIC_CFG_CTRL
  std::array<std::uint32_t, 3> shpr_{};  // NVIC_SYS_PRI1..3
  std::uint32_t shcsr_ = 0;  // NVIC_SYS_HND_CTRL
  std::uint32_t aircrPriGroup_ = 0;
  std::function<void()> resetRequest_;
};

}  // namespace bench

#endif  // BENCH_CHIP_SCS_H

// The Cortex-M4 memory protection unit's registers at 0xE000ED90: TYPE,
// CTRL, RNR, RBAR and RASR with their three aliases, eight regions. The
// registers hold and read back what software writes; the regions are not
// enforced, so enabling the unit stops the board as not modelled.
#ifndef BENCH_CHIP_MPU_H
#define BENCH_CHIP_MPU_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace bench {

class Mpu {
 public:
  static constexpr std::uint32_t kFirst = 0xD90, kEnd = 0xDBC;  // offsets in the system control space
  static constexpr unsigned kRegions = 8;

  // `block` and `base` name the registers in the not-modelled error.
  Mpu(std::string block, std::uint32_t base) : block_(std::move(block)), base_(base) {}

  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  void reset();

 private:
  struct Region {
    std::uint32_t base = 0;        // RBAR.ADDR
    std::uint32_t attributes = 0;  // RASR
  };

  std::string block_;
  std::uint32_t base_;
  std::uint32_t ctrl_ = 0;
  std::uint32_t rnr_ = 0;
  std::array<Region, kRegions> regions_{};
};

}  // namespace bench

#endif  // BENCH_CHIP_MPU_H

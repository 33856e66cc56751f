// What the instruction-level processor needs to know about a Thumb
// instruction without running it: its length, its cycles on a Cortex-M4
// (an approximation of the core's timing table), and the classes of effect
// that time keeping, fault checks and idle detection look at.
#ifndef BENCH_ISA_THUMB_COST_H
#define BENCH_ISA_THUMB_COST_H

#include <cstdint>

namespace bench {

struct ThumbInsn {
  enum Flag : std::uint16_t {
    kStore = 1u << 0,      // writes memory (STR*, STM, PUSH, VSTR, VPUSH, STREX)
    kFloat = 1u << 1,      // a floating-point (coprocessor 10/11) instruction
    kBranch = 1u << 2,     // may change the PC
    kMultiple = 1u << 3,   // LDM/STM/LDRD/STRD on a base other than SP: needs word alignment
    kWaitForIrq = 1u << 4, // WFI
    kMaskWrite = 1u << 5,  // CPS or MSR: may change PRIMASK, BASEPRI or CONTROL
    kSpUnknown = 1u << 6,  // changes SP by an amount not known from the encoding
    kSpinSelf = 1u << 7,   // a branch to itself (b .)
    kWaitForEvent = 1u << 8,  // WFE
    kSendEvent = 1u << 9,     // SEV
  };

  std::uint8_t length = 2;    // bytes
  std::uint8_t cycles = 1;
  std::uint16_t flags = 0;
  std::int16_t spDelta = 0;   // change of SP, when known from the encoding
  std::uint8_t baseReg = 0;   // the base register of a kMultiple access
  std::uint16_t writesRegs = 0;  // registers it may write (over-approximated)
};

// Decodes the instruction whose first halfword is `first` (`second` is the
// halfword after it, used only by 32-bit encodings).
ThumbInsn decodeThumb(std::uint16_t first, std::uint16_t second);

// True for the first halfword of a 32-bit encoding.
constexpr bool isThumb32(std::uint16_t first) { return (first & 0xF800u) >= 0xE800u; }

}  // namespace bench

#endif  // BENCH_ISA_THUMB_COST_H

#include "thumb_regs.h"

namespace bench {

namespace {

constexpr std::uint16_t kAnyRegister = 0xFFFF;

constexpr std::uint16_t bitOf(unsigned n) { return static_cast<std::uint16_t>(1u << (n & 15u)); }

}  // namespace

std::uint16_t readsOf(std::uint16_t first, std::uint16_t second) {
  if (isThumb32(first)) {
    if (first >= 0xF800 && first < 0xFA00) {  // load or store of one register
      return bitOf(first) | bitOf(second >> 12) | bitOf(second);
    }
    if (first >= 0xE800 && first < 0xEA00) {  // load/store multiple, dual, exclusive, table branch
      return static_cast<std::uint16_t>(bitOf(first) | second | bitOf(second >> 12) | bitOf(second >> 8));
    }
    if (first >= 0xEA00 && first < 0xEC00) return bitOf(first) | bitOf(second);  // shifted register
    if (first >= 0xF000 && first < 0xF800) {
      // Immediate forms, branches and control: the first halfword's register
      // field, and the destination for the bit-field inserts.
      return bitOf(first) | bitOf(second >> 8);
    }
    if (first >= 0xFA00 && first < 0xFC00) {  // register data processing, multiplies
      return bitOf(first) | bitOf(second) | bitOf(second >> 8) | bitOf(second >> 12);
    }
    return kAnyRegister;  // coprocessor
  }
  const unsigned lo = first & 7u, mid = (first >> 3) & 7u, hi = (first >> 6) & 7u, top = (first >> 8) & 7u;
  if (first < 0x1800) return bitOf(mid);  // shift by an immediate
  if (first < 0x2000) return static_cast<std::uint16_t>(bitOf(mid) | ((first & 0x0400) ? 0 : bitOf(hi)));
  if (first < 0x2800) return 0;  // mov immediate
  if (first < 0x4000) return bitOf(top);  // cmp, add, sub immediate
  if (first < 0x4400) return bitOf(lo) | bitOf(mid);
  if (first < 0x4800) return bitOf((first >> 3) & 15u) | bitOf(lo | ((first >> 4) & 8u));
  if (first < 0x5000) return bitOf(15);  // literal load
  if (first < 0x6000) return bitOf(lo) | bitOf(mid) | bitOf(hi);
  if (first < 0x9000) return bitOf(lo) | bitOf(mid);
  if (first < 0xA000) return bitOf(top) | bitOf(13);
  if (first < 0xB000) return bitOf(13) | bitOf(15);
  if (first < 0xC000) {
    if ((first & 0xFF00) == 0xB000) return bitOf(13);
    if ((first & 0xF500) == 0xB100) return bitOf(lo);  // cbz, cbnz
    if ((first & 0xFF00) == 0xB200 || (first & 0xFF00) == 0xBA00) return bitOf(mid);
    if ((first & 0xFE00) == 0xB400) {
      return static_cast<std::uint16_t>((first & 0xFF) | bitOf(13) | ((first & 0x0100) ? bitOf(14) : 0));
    }
    if ((first & 0xFE00) == 0xBC00) return bitOf(13);
    if ((first & 0xFF0F) == 0xBF00) return 0;  // hints
    return kAnyRegister;
  }
  if (first < 0xD000) return static_cast<std::uint16_t>(bitOf(top) | (first & 0xFF));
  return 0;  // branches, svc
}

std::uint16_t writesOf(std::uint16_t first, std::uint16_t second, const ThumbInsn& insn) {
  if (first >= 0xF800 && first < 0xFA00) {
    // One register loaded or stored: the base changes only by write-back
    // (the 8-bit offset form with W set).
    const unsigned rn = first & 15u;
    std::uint16_t w = (first & 0x10) ? bitOf(second >> 12) : 0;
    if (!(first & 0x80) && rn != 15 && (second & 0x0800) && (second & 0x0100)) w |= bitOf(rn);
    return w;
  }
  if (isThumb32(first)) return insn.writesRegs;
  const unsigned lo = first & 7u, top = (first >> 8) & 7u;
  if (first < 0x2000) return bitOf(lo);  // shifts, add/sub
  if (first < 0x2800) return bitOf(top);  // mov
  if (first < 0x3000) return 0;  // cmp
  if (first < 0x4000) return bitOf(top);  // add/sub immediate
  if (first < 0x4400) {
    const std::uint16_t op = first & 0xFFC0;
    return (op == 0x4200 || op == 0x4280 || op == 0x42C0) ? 0 : bitOf(lo);  // tst, cmp, cmn write nothing
  }
  if (first < 0x4800) {
    if ((first & 0xFF00) == 0x4500) return 0;  // cmp
    if ((first & 0xFF00) == 0x4700) return (first & 0x80) ? bitOf(14) | bitOf(15) : bitOf(15);  // bx, blx
    return bitOf(lo | ((first >> 4) & 8u));  // add, mov
  }
  if (first < 0x5000) return bitOf(top);  // literal load
  if (first < 0x6000) return first >= 0x5600 ? bitOf(lo) : 0;  // register-offset loads
  if (first < 0x9000) return (first & 0x0800) ? bitOf(lo) : 0;
  if (first < 0xA000) return (first & 0x0800) ? bitOf(top) : 0;
  if (first < 0xB000) return bitOf(top);  // adr, add from SP
  if (first < 0xC000) {
    if ((first & 0xFF00) == 0xB000 || (first & 0xFE00) == 0xB400) return bitOf(13);
    if ((first & 0xF500) == 0xB100 || (first & 0xFF00) == 0xBF00) return 0;  // cbz/cbnz, IT and hints
    if ((first & 0xFF00) == 0xB200 || (first & 0xFF00) == 0xBA00) return bitOf(lo);
    if ((first & 0xFE00) == 0xBC00) {
      return static_cast<std::uint16_t>((first & 0xFF) | bitOf(13) | ((first & 0x0100) ? bitOf(15) : 0));
    }
    return kAnyRegister;
  }
  if (first < 0xD000) return static_cast<std::uint16_t>(bitOf(top) | ((first & 0x0800) ? (first & 0xFF) : 0));
  return 0;  // branches, svc
}

}  // namespace bench

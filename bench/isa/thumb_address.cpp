/*
 * Works out addresses from Thumb encodings without executing them. memoryAccessOf turns one load
 * or store into a range of bytes, asking a callback for the register values it needs.
 * RegisterTrack carries register values forward through a block: step must be given the
 * instructions in order, and value then answers for the point reached.
 */
#include "thumb_address.h"

#include "thumb_cost.h"

namespace bench {

namespace {
unsigned popcount(std::uint32_t v) { return static_cast<unsigned>(__builtin_popcount(v)); }
}  // namespace

std::optional<MemoryAccess> memoryAccessOf(std::uint16_t hw, std::uint16_t hw2, std::uint32_t pc,
                                           const std::function<std::uint32_t(unsigned)>& reg) {
  if (!isThumb32(hw)) {
    const unsigned rn = (hw >> 3) & 7u;
    if ((hw & 0xF000u) == 0x5000u) {  // register offset
      const unsigned opb = (hw >> 9) & 7u;
      // Bits 9-11 select STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH in that order, hence these
      // widths; the first three are the stores.
      static const std::uint8_t sizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      return MemoryAccess{reg(rn) + reg((hw >> 6) & 7u), sizes[opb], opb <= 2};
    }
    const std::uint32_t imm5 = (hw >> 6) & 0x1Fu;
    switch (hw >> 11) {
      case 0x0C: return MemoryAccess{reg(rn) + imm5 * 4, 4, true};   // STR
      case 0x0D: return MemoryAccess{reg(rn) + imm5 * 4, 4, false};  // LDR
      case 0x0E: return MemoryAccess{reg(rn) + imm5, 1, true};       // STRB
      case 0x0F: return MemoryAccess{reg(rn) + imm5, 1, false};      // LDRB
      case 0x10: return MemoryAccess{reg(rn) + imm5 * 2, 2, true};   // STRH
      case 0x11: return MemoryAccess{reg(rn) + imm5 * 2, 2, false};  // LDRH
      case 0x12: return MemoryAccess{reg(13) + (hw & 0xFFu) * 4, 4, true};
      case 0x13: return MemoryAccess{reg(13) + (hw & 0xFFu) * 4, 4, false};
      // The PC reads as the instruction's address plus 4, aligned down to a word for literals: at
      // 0x102 the base is 0x104.
      case 0x09: return MemoryAccess{((pc + 4) & ~3u) + (hw & 0xFFu) * 4, 4, false};  // LDR literal
      case 0x18: return MemoryAccess{reg((hw >> 8) & 7u), 4 * popcount(hw & 0xFFu), true};   // STM
      case 0x19: return MemoryAccess{reg((hw >> 8) & 7u), 4 * popcount(hw & 0xFFu), false};  // LDM
      default: break;
    }
    if ((hw & 0xFE00u) == 0xB400u) {  // PUSH
      // Bit 8 adds LR to the eight low registers. push {r4, lr} is 0xB510, so n is 2 and the range
      // is the 8 bytes from SP - 8.
      const unsigned n = popcount(hw & 0x1FFu);
      return MemoryAccess{reg(13) - 4 * n, 4 * n, true};
    }
    if ((hw & 0xFE00u) == 0xBC00u) return MemoryAccess{reg(13), 4 * popcount(hw & 0x1FFu), false};  // POP
    return std::nullopt;
  }
  const unsigned rn = hw & 0xFu;
  const std::uint32_t base = rn == 15 ? (pc + 4) & ~3u : reg(rn);
  if ((hw & 0xFE00u) == 0xF800u && (hw & 0x0060u) != 0x0060u) {  // single load/store
    const bool store = (hw & 0x10u) == 0;
    const unsigned size = 1u << ((hw >> 5) & 3u);
    if (rn == 15) {
      return MemoryAccess{(hw & 0x80u) ? base + (hw2 & 0xFFFu) : base - (hw2 & 0xFFFu), size, false};
    }
    if (hw & 0x80u) return MemoryAccess{base + (hw2 & 0xFFFu), size, store};  // imm12
    // With the index bit (0x0400) clear the access is post-indexed and uses the unmodified base.
    // str r0, [sp, #-4]! has 0x0D04 here: index set, add clear, so the address is SP - 4.
    if (hw2 & 0x0800u) {  // imm8 with index, add, write-back
      const std::uint32_t imm = hw2 & 0xFFu;
      const std::uint32_t offset = (hw2 & 0x0200u) ? base + imm : base - imm;
      return MemoryAccess{(hw2 & 0x0400u) ? offset : base, size, store};
    }
    if ((hw2 & 0x0FC0u) == 0) {  // register, LSL #0-3
      return MemoryAccess{base + (reg(hw2 & 0xFu) << ((hw2 >> 4) & 3u)), size, store};
    }
    return std::nullopt;
  }
  // With index and write-back both clear, this space holds the exclusive and table-branch
  // instructions, which end in nullopt.
  if ((hw & 0xFE40u) == 0xE840u && (hw & 0x0120u) != 0) {  // LDRD / STRD
    const std::uint32_t imm = (hw2 & 0xFFu) * 4;
    const std::uint32_t offset = (hw & 0x80u) ? base + imm : base - imm;
    return MemoryAccess{(hw & 0x100u) ? offset : base, 8, (hw & 0x10u) == 0};
  }
  if ((hw & 0xFE40u) == 0xE800u) {  // LDM / STM (IA or DB)
    const unsigned n = popcount(hw2);
    // Decrement-before puts the whole block below the base: push.w {r4-r8, lr}, 0xE92D 0x41F0,
    // touches 24 bytes from SP - 24.
    const bool db = (hw & 0x0180u) == 0x0100u;
    return MemoryAccess{db ? base - 4 * n : base, 4 * n, (hw & 0x10u) == 0};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> RegisterTrack::value(unsigned n) {
  n &= 15u;
  if (!(changed_ & (1u << n))) return lost_ ? std::nullopt : std::optional<std::uint32_t>(reg_(n));
  if (known_ & (1u << n)) return values_[n];
  return std::nullopt;
}

void RegisterTrack::set(unsigned n, std::optional<std::uint32_t> v) {
  n &= 15u;
  // The changed bit is set even for an unknown value; otherwise value() would fall back on the
  // stale block-start value.
  changed_ |= static_cast<std::uint16_t>(1u << n);
  if (v) {
    known_ |= static_cast<std::uint16_t>(1u << n);
    values_[n] = *v;
  } else {
    known_ &= static_cast<std::uint16_t>(~(1u << n));
  }
}

void RegisterTrack::step(std::uint16_t hw, std::uint16_t hw2, std::uint32_t pc, std::uint16_t writes) {
  const std::uint32_t literalBase = (pc + 4) & ~3u;
  // Reads rn before setting rd, so the two may be the same register; an unknown source makes the
  // destination unknown.
  auto unary = [&](unsigned rd, unsigned rn, auto f) {
    const auto v = value(rn);
    set(rd, v ? std::optional<std::uint32_t>(f(*v)) : std::nullopt);
  };
  if (!isThumb32(hw)) {
    const unsigned rd8 = (hw >> 8) & 7u, imm8 = hw & 0xFFu;
    const unsigned rd = hw & 7u, rn = (hw >> 3) & 7u;
    // Each followed form returns at once, because the loop at the end applies `writes`, which may
    // name too many registers. For movs r0, #5 (0x2005) decodeThumb lists r0 and r5, yet r5 keeps
    // its value here.
    if ((hw & 0xF800u) == 0x2000u) return set(rd8, imm8);                                        // movs
    if ((hw & 0xF800u) == 0x3000u) return unary(rd8, rd8, [&](std::uint32_t v) { return v + imm8; });  // adds
    if ((hw & 0xF800u) == 0x3800u) return unary(rd8, rd8, [&](std::uint32_t v) { return v - imm8; });  // subs
    if ((hw & 0xFE00u) == 0x1C00u) return unary(rd, rn, [&](std::uint32_t v) { return v + ((hw >> 6) & 7u); });
    if ((hw & 0xFE00u) == 0x1E00u) return unary(rd, rn, [&](std::uint32_t v) { return v - ((hw >> 6) & 7u); });
    if ((hw & 0xF800u) == 0x0000u) return unary(rd, rn, [&](std::uint32_t v) { return v << ((hw >> 6) & 0x1Fu); });
    if ((hw & 0xFF00u) == 0x4600u) return unary(((hw >> 4) & 8u) | rd, (hw >> 3) & 0xFu, [](std::uint32_t v) { return v; });
    if ((hw & 0xF800u) == 0x4800u) return set(rd8, word_(literalBase + imm8 * 4));  // ldr literal
    if ((hw & 0xF800u) == 0xA000u) return set(rd8, literalBase + imm8 * 4);         // adr
    if ((hw & 0xF800u) == 0xA800u) return unary(rd8, 13, [&](std::uint32_t v) { return v + imm8 * 4; });
    if ((hw & 0xFF00u) == 0xBF00u && (hw & 0xFu) != 0) {
      lost_ = true;  // an IT block: what follows may or may not run
      changed_ = 0xFFFF;
      known_ = 0;
      return;
    }
  } else {
    const unsigned rd = (hw2 >> 8) & 0xFu;
    // The constant is split as imm4:i:imm3:imm8. movw r0, #0x1234 is 0xF241 0x2034: 0x1000 comes
    // from the first halfword, 0x200 and 0x34 from the second.
    const std::uint32_t imm16 = ((hw & 0xFu) << 12) | ((hw & 0x400u) << 1) | ((hw2 >> 4) & 0x700u) | (hw2 & 0xFFu);
    if ((hw & 0xFBF0u) == 0xF240u && !(hw2 & 0x8000u)) return set(rd, imm16);  // movw
    if ((hw & 0xFBF0u) == 0xF2C0u && !(hw2 & 0x8000u)) {                       // movt
      // movt keeps the low half, so the result is known only if the register already was.
      return unary(rd, rd, [&](std::uint32_t v) { return (v & 0xFFFFu) | (imm16 << 16); });
    }
    if ((hw & 0xFF7Fu) == 0xF85Fu) {  // ldr.w literal
      const std::uint32_t imm12 = hw2 & 0xFFFu;
      return set((hw2 >> 12) & 0xFu, word_((hw & 0x80u) ? literalBase + imm12 : literalBase - imm12));
    }
  }
  // Other instructions are not evaluated, only their targets forgotten; a register missing from
  // `writes` would keep a stale value.
  for (unsigned n = 0; n < 16; ++n) {
    if (writes & (1u << n)) set(n, std::nullopt);
  }
}

}  // namespace bench

/*
 * Turns the one or two halfwords of a Thumb instruction into its length, an estimated cycle count,
 * flags, the change it makes to SP and the registers it may write. It works from the encoding
 * alone and keeps no state, so costs that depend on operand values are fixed figures. decodeThumb
 * picks the 16-bit or 32-bit decoder, and the latter hands coprocessor encodings on to a third.
 * Each decoder starts from a broad guess at the written registers and one cycle, then corrects
 * them as it recognises the encoding, so the order of the tests matters.
 */
#include "thumb_cost.h"

namespace bench {

namespace {

constexpr std::uint16_t bitOf(unsigned reg) { return static_cast<std::uint16_t>(1u << (reg & 15u)); }

unsigned popcount(std::uint32_t v) { return static_cast<unsigned>(__builtin_popcount(v)); }

// Taken-branch cost: B and conditional branches cost two, so that the delay
// loop (subs; bne) costs three cycles a pass; calls and returns through a
// register refill the pipeline from a computed address and cost three.
constexpr std::uint8_t kBranchCycles = 2;
constexpr std::uint8_t kIndirectCycles = 3;
// One figure for every divide, as the operands are not known here.
constexpr std::uint8_t kDivideCycles = 7;

// An encoding that matches no special case keeps the defaults set at the top: one cycle, no flags
// and the broad register set.
ThumbInsn decode16(std::uint16_t hw) {
  ThumbInsn in;
  in.length = 2;
  in.cycles = 1;
  // The destination sits in bits 0-2, in bits 8-10, or in bits 0-2 with bit 7 on top, depending on
  // the form. All three are marked instead of telling the forms apart, so the set can name
  // registers that are not written: mov sp, r0 (0x4685) gives r5, r6 and r13.
  in.writesRegs = static_cast<std::uint16_t>(bitOf(hw & 7u) | bitOf((hw >> 8) & 7u) |
                                             bitOf(((hw >> 4) & 8u) | (hw & 7u)));
  const unsigned top = hw >> 12;
  switch (top) {
    case 0x0: case 0x1: case 0x2: case 0x3:
      break;  // shifts, add/sub, mov/cmp immediate
    case 0x4:
      if ((hw & 0xFC00u) == 0x4000u) break;  // data processing (MUL included)
      if ((hw & 0xFC00u) == 0x4400u) {
        if ((hw & 0xFF00u) == 0x4700u) {  // BX / BLX
          in.cycles = kIndirectCycles;
          in.flags |= ThumbInsn::kBranch;
          // BLX writes the return address to LR. BX shares this path and is marked as well, which
          // only makes the set larger.
          in.writesRegs |= bitOf(14);
          break;
        }
        const unsigned rd = ((hw >> 4) & 8u) | (hw & 7u);
        // Op 1 is CMP, which writes no register, so it neither branches nor moves SP even when its
        // first operand is r15 or r13.
        const unsigned op = (hw >> 8) & 3u;
        if (op != 1 && rd == 15) {  // ADD/MOV to PC
          in.cycles = kIndirectCycles;
          in.flags |= ThumbInsn::kBranch;
        }
        // The new SP comes from a register value, so no spDelta can be given; passStoreWindow
        // gives up on such a pass.
        if (op != 1 && rd == 13) in.flags |= ThumbInsn::kSpUnknown;
        break;
      }
      in.cycles = 2;  // LDR literal
      break;
    case 0x5: {
      const unsigned opb = (hw >> 9) & 7u;
      in.cycles = 2;
      if (opb <= 2) in.flags |= ThumbInsn::kStore;  // STR, STRH, STRB (register)
      break;
    }
    case 0x6: case 0x7: case 0x8: case 0x9:
      in.cycles = 2;
      if ((hw & 0x0800u) == 0) in.flags |= ThumbInsn::kStore;
      break;
    case 0xA:
      break;  // ADR, ADD Rd, SP
    case 0xB: {
      if ((hw & 0xFF00u) == 0xB000u) {  // ADD/SUB SP, #imm
        // The immediate counts words and bit 7 selects subtraction: 0xB082 is sub sp, #8 and gives
        // a spDelta of -8.
        const int amount = static_cast<int>(hw & 0x7Fu) * 4;
        in.spDelta = static_cast<std::int16_t>((hw & 0x80u) ? -amount : amount);
        in.writesRegs = bitOf(13);
      } else if ((hw & 0xF500u) == 0xB100u) {  // CBZ / CBNZ
        in.cycles = kBranchCycles;
        in.flags |= ThumbInsn::kBranch;
      } else if ((hw & 0xFE00u) == 0xB400u) {  // PUSH
        // Nine bits are counted because bit 8 stands for LR: push {r4, lr} (0xB510) has n = 2, so
        // it costs 3 cycles and moves SP by -8.
        const unsigned n = popcount(hw & 0x1FFu);
        in.cycles = static_cast<std::uint8_t>(1 + n);
        in.flags |= ThumbInsn::kStore;
        in.spDelta = static_cast<std::int16_t>(-4 * static_cast<int>(n));
        in.writesRegs = bitOf(13);
      } else if ((hw & 0xFE00u) == 0xBC00u) {  // POP
        const unsigned n = popcount(hw & 0x1FFu);
        in.cycles = static_cast<std::uint8_t>(1 + n);
        in.spDelta = static_cast<std::int16_t>(4 * static_cast<int>(n));
        in.writesRegs = static_cast<std::uint16_t>((hw & 0xFFu) | bitOf(13));
        // Bit 8 is PC here, so the pop is also a return and pays for the branch: pop {r4, pc}
        // (0xBD10) costs 1 + 2 + 2 = 5 cycles. PC is left out of writesRegs; the branch flag tells
        // of it.
        if (hw & 0x100u) {
          in.cycles = static_cast<std::uint8_t>(in.cycles + kBranchCycles);
          in.flags |= ThumbInsn::kBranch;
        }
      } else if ((hw & 0xFFE8u) == 0xB660u) {  // CPSIE / CPSID
        in.flags |= ThumbInsn::kMaskWrite;
        in.writesRegs = 0;
      } else if ((hw & 0xFF00u) == 0xBF00u) {  // IT and hints
        in.writesRegs = 0;
        // The hints are matched by their whole halfword, so IT and NOP fall through with one cycle
        // and no flag.
        if (hw == 0xBF30u) {
          in.flags |= ThumbInsn::kWaitForIrq;
          in.cycles = 2;
        } else if (hw == 0xBF20u) {
          in.flags |= ThumbInsn::kWaitForEvent;
          in.cycles = 2;
        } else if (hw == 0xBF40u) {
          in.flags |= ThumbInsn::kSendEvent;
        }
      }
      break;
    }
    case 0xC: {
      const unsigned n = popcount(hw & 0xFFu);
      in.cycles = static_cast<std::uint8_t>(1 + n);
      in.flags |= ThumbInsn::kMultiple;
      in.baseReg = static_cast<std::uint8_t>((hw >> 8) & 7u);
      if ((hw & 0x0800u) == 0) {
        // The default set already holds the base in bits 8-10, which a store multiple writes back;
        // only the load needs its register list added.
        in.flags |= ThumbInsn::kStore;
      } else {
        in.writesRegs = static_cast<std::uint16_t>((hw & 0xFFu) | bitOf(in.baseReg));
      }
      break;
    }
    case 0xD: {
      const unsigned cond = (hw >> 8) & 0xFu;
      if (cond < 0xE) {
        in.cycles = kBranchCycles;
        in.flags |= ThumbInsn::kBranch;
        // An offset byte of 0xFE is -2 halfwords, or -4 bytes. It counts from the instruction's
        // address plus 4, so the branch lands on itself.
        if ((hw & 0xFFu) == 0xFEu) in.flags |= ThumbInsn::kSpinSelf;
      }
      in.writesRegs = 0;
      break;  // 0xDE: UDF, 0xDF: SVC
    }
    case 0xE:
      in.cycles = kBranchCycles;  // B
      in.flags |= ThumbInsn::kBranch;
      in.writesRegs = 0;
      // The same -2 halfwords in the 11-bit offset of B, as in 0xE7FE.
      if ((hw & 0x7FFu) == 0x7FEu) in.flags |= ThumbInsn::kSpinSelf;
      break;
    default:
      break;
  }
  return in;
}

// Coprocessor space; coprocessors 10 and 11 are the FPU.
void decodeCoprocessor(std::uint16_t hw1, std::uint16_t hw2, ThumbInsn& in) {
  // This field selects the coprocessor. Single precision uses 10 and double precision 11.
  const unsigned coproc = (hw2 >> 8) & 0xFu;
  if (coproc != 10 && coproc != 11) {
    return;  // no other coprocessor exists: the core raises an undefined instruction
  }
  in.flags |= ThumbInsn::kFloat;
  // The second test leaves out 0xEC40-0xEC5F, the moves between two core registers and the FPU,
  // which share the prefix but access no memory.
  if ((hw1 & 0xEE00u) == 0xEC00u && (hw1 & 0xFFE0u) != 0xEC40u) {
    // VLDR / VSTR / VLDM / VSTM / VPUSH / VPOP
    const bool load = (hw1 & 0x10u) != 0;
    const bool multiple = (hw1 & 0x0120u) != 0x0100u;  // not plain VLDR/VSTR
    // The immediate counts words, not registers, so a double counts as two.
    const unsigned words = hw2 & 0xFFu;
    if (!load) in.flags |= ThumbInsn::kStore;
    if (multiple) {
      // The cap keeps the cycle count within the 32 words of the FPU register file; the SP change
      // below uses the uncapped count.
      in.cycles = static_cast<std::uint8_t>(1 + (words > 32 ? 32 : words));
      const unsigned rn = hw1 & 0xFu;
      const bool writeback = (hw1 & 0x20u) != 0;
      if (rn == 13 && writeback) {
        const int bytes = static_cast<int>(words) * 4;
        // Bit 7 means upwards. vpush {d8-d15} (0xED2D 0x8B10) has 16 words and bit 7 clear, so SP
        // moves by -64 and the cost is 17 cycles.
        in.spDelta = static_cast<std::int16_t>((hw1 & 0x80u) ? bytes : -bytes);
      }
    } else {
      in.cycles = 2;
    }
    return;
  }
  // Bit 6 of the first halfword is left out of the mask because it belongs to the destination
  // register's number. Bit 6 of the second must be clear for a divide.
  if ((hw1 & 0xFFB0u) == 0xEE80u && (hw2 & 0x0040u) == 0) {
    in.cycles = 14;  // VDIV
    return;
  }
  if ((hw1 & 0xFFBFu) == 0xEEB1u && (hw2 & 0x00D0u) == 0x00C0u) {
    in.cycles = 14;  // VSQRT
    return;
  }
  in.cycles = 1;
}

ThumbInsn decode32(std::uint16_t hw1, std::uint16_t hw2) {
  ThumbInsn in;
  in.length = 4;
  in.cycles = 1;
  // These fields hold the base or first operand, the usual destination, and the transfer register
  // or low result. As in decode16 they are marked without telling the forms apart, and the
  // branches below replace the set where they know better.
  in.writesRegs = static_cast<std::uint16_t>(bitOf(hw1 & 0xFu) | bitOf((hw2 >> 8) & 0xFu) |
                                             bitOf((hw2 >> 12) & 0xFu));
  if ((hw1 & 0xFE00u) == 0xE800u) {
    const unsigned rn = hw1 & 0xFu;
    const bool load = (hw1 & 0x10u) != 0;
    if ((hw1 & 0x40u) == 0) {  // LDM / STM
      const unsigned n = popcount(hw2);
      in.cycles = static_cast<std::uint8_t>(1 + n);
      if (!load) in.flags |= ThumbInsn::kStore;
      // The second halfword is the register list itself, one bit per register, so it can be used
      // directly as the mask.
      if (load) in.writesRegs = static_cast<std::uint16_t>(hw2 | bitOf(rn));
      if (load && (hw2 & 0x8000u)) {
        in.cycles = static_cast<std::uint8_t>(in.cycles + kBranchCycles);
        in.flags |= ThumbInsn::kBranch;
      }
      if (rn == 13) {
        if (hw1 & 0x20u) {
          const int bytes = static_cast<int>(n) * 4;
          // Bit 8 means downwards, as in push.w; without write-back (bit 5) SP stays put. pop.w
          // {r4, pc} (0xE8BD 0x8010) gives +8.
          in.spDelta = static_cast<std::int16_t>((hw1 & 0x100u) ? -bytes : bytes);
        }
      } else {
        // Only bases other than SP are reported this way; stack transfers are described by
        // spDelta.
        in.flags |= ThumbInsn::kMultiple;
        in.baseReg = static_cast<std::uint8_t>(rn);
      }
      return in;
    }
    if ((hw1 & 0x0120u) != 0) {  // LDRD / STRD
      in.cycles = 3;
      if (!load) in.flags |= ThumbInsn::kStore;
      // Write-back on SP is reported as unknown here, not worked out from the immediate.
      if (rn == 13 && (hw1 & 0x20u)) {
        in.flags |= ThumbInsn::kSpUnknown;
      } else if (rn != 15 && rn != 13) {
        in.flags |= ThumbInsn::kMultiple;
        in.baseReg = static_cast<std::uint8_t>(rn);
      }
      return in;
    }
    // Table branches share their first halfword with some exclusive loads, so they must be picked
    // out before the fallback below.
    if ((hw1 & 0xFFF0u) == 0xE8D0u && (hw2 & 0xFFE0u) == 0xF000u) {  // TBB / TBH
      in.cycles = 4;
      in.flags |= ThumbInsn::kBranch;
      return in;
    }
    in.cycles = 2;  // LDREX / STREX family
    if (!load) in.flags |= ThumbInsn::kStore;
    return in;
  }
  if ((hw1 & 0xFE00u) == 0xEA00u) {
    return in;  // data processing, shifted register
  }
  // Bit 12 is not in the mask, so this takes both 0xEC00-0xEFFF and 0xFC00-0xFFFF. The tests
  // further down see neither range.
  if ((hw1 & 0xEC00u) == 0xEC00u) {
    decodeCoprocessor(hw1, hw2, in);
    return in;
  }
  if ((hw1 & 0xF800u) == 0xF000u) {
    if ((hw2 & 0x8000u) == 0) {
      // Even add.w sp, sp, #imm counts as unknown, since the immediate is not decoded.
      if (((hw2 >> 8) & 0xFu) == 13) in.flags |= ThumbInsn::kSpUnknown;
      return in;  // data processing, immediate
    }
    // Branches and control instructions have no destination in the usual fields. The forms that do
    // write a register, BL and MRS, set it themselves.
    in.writesRegs = 0;
    // Bits 14 and 12 tell the branch kinds apart. Bit 13 between them is masked out because it is
    // part of the offset in the long branches.
    const unsigned op1 = (hw2 >> 12) & 5u;
    if (op1 == 1) {  // B.W
      in.cycles = kBranchCycles;
      in.flags |= ThumbInsn::kBranch;
      return in;
    }
    if (op1 == 5 || op1 == 4) {  // BL (BLX is not available on M)
      in.cycles = kIndirectCycles;
      in.flags |= ThumbInsn::kBranch;
      in.writesRegs = bitOf(14);
      return in;
    }
    // op1 == 0: conditional branch or miscellaneous control
    const unsigned cond = (hw1 >> 6) & 0xFu;
    // Conditions 14 and 15 do not exist for this branch; those encodings hold the control
    // instructions tested next.
    if ((cond & 0xEu) != 0xEu) {
      in.cycles = kBranchCycles;
      in.flags |= ThumbInsn::kBranch;
      return in;
    }
    if ((hw1 & 0xFFE0u) == 0xF380u) {  // MSR
      // Set for MSR to whichever special register, not just the interrupt masks. Numbers 8 and 9
      // are MSP and PSP, so writing them can move the stack.
      in.flags |= ThumbInsn::kMaskWrite;
      const unsigned sysm = hw2 & 0xFFu;
      if (sysm == 8 || sysm == 9) in.flags |= ThumbInsn::kSpUnknown;
      return in;
    }
    if ((hw1 & 0xFFF0u) == 0xF3B0u) {  // DSB / DMB / ISB
      in.cycles = 3;
      return in;
    }
    if (hw1 == 0xF3AFu && (hw2 & 0xFFu) == 0x03u) {  // WFI.W
      in.flags |= ThumbInsn::kWaitForIrq;
      in.cycles = 2;
      return in;
    }
    if (hw1 == 0xF3AFu && (hw2 & 0xFFu) == 0x02u) {  // WFE.W
      in.flags |= ThumbInsn::kWaitForEvent;
      in.cycles = 2;
      return in;
    }
    if (hw1 == 0xF3AFu && (hw2 & 0xFFu) == 0x04u) {  // SEV.W
      in.flags |= ThumbInsn::kSendEvent;
      return in;
    }
    if ((hw1 & 0xFFE0u) == 0xF3E0u) {  // MRS
      in.writesRegs = bitOf((hw2 >> 8) & 0xFu);
    }
    return in;
  }
  // 0xF800-0xFFFF outside the coprocessor space
  if ((hw1 & 0xFE00u) == 0xF800u) {  // load/store single
    const bool load = (hw1 & 0x10u) != 0;
    const unsigned rn = hw1 & 0xFu;
    const unsigned rt = (hw2 >> 12) & 0xFu;
    in.cycles = 2;
    // The base is included for write-back, and rt even for a store, which only reads it.
    in.writesRegs = static_cast<std::uint16_t>(bitOf(rn) | bitOf(rt));
    if (!load && (hw1 & 0x100u) == 0) in.flags |= ThumbInsn::kStore;
    // A load into PC is a jump, so ldr pc costs 2 + 2 = 4 cycles.
    if (load && rt == 15) {
      in.cycles = static_cast<std::uint8_t>(in.cycles + kBranchCycles);
      in.flags |= ThumbInsn::kBranch;
    }
    // Bit 7 clear and bit 11 set select the 8-bit immediate form, and bit 8 asks for write-back.
    // Bit 9 gives the direction: str r4, [sp, #-4]! (0xF84D 0x4D04) has it clear and gives -4.
    // Pre- and post-indexing leave SP at the same place, so they are not told apart.
    if (rn == 13 && (hw1 & 0x80u) == 0 && (hw2 & 0x0800u) && (hw2 & 0x0100u)) {
      // pre/post-indexed with write-back on SP (the one-register push and pop)
      const int amount = static_cast<int>(hw2 & 0xFFu);
      in.spDelta = static_cast<std::int16_t>((hw2 & 0x0200u) ? amount : -amount);
    }
    return in;
  }
  if ((hw1 & 0xFF00u) == 0xFA00u) {
    return in;  // data processing, register
  }
  if ((hw1 & 0xFF80u) == 0xFB00u) {  // MUL, MLA, MLS and friends
    // An accumulator field of 15 means there is nothing to add, so a plain multiply costs one
    // cycle and the accumulating forms two.
    in.cycles = ((hw2 >> 12) & 0xFu) == 0xFu ? 1 : 2;
    return in;
  }
  if ((hw1 & 0xFF80u) == 0xFB80u) {
    // Values 1 and 3 are SDIV and UDIV. Long multiplies write two registers, both in fields the
    // default set covers.
    const unsigned op1 = (hw1 >> 4) & 7u;
    in.cycles = (op1 == 1 || op1 == 3) ? kDivideCycles : 2;  // SDIV / UDIV, long multiplies
    return in;
  }
  return in;
}

}  // namespace

// `second` is ignored for a 16-bit instruction, so a caller at the end of a block may pass 0, as
// forEachPassInsn does.
ThumbInsn decodeThumb(std::uint16_t first, std::uint16_t second) {
  return isThumb32(first) ? decode32(first, second) : decode16(first);
}

}  // namespace bench

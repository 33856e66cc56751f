#include "pass_stores.h"

#include <algorithm>

#include "pass_code.h"
#include "thumb_cost.h"
#include "thumb_regs.h"

namespace bench {

namespace {

unsigned bitsIn(std::uint32_t v) {
  unsigned n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

// A word of the stack a push filled from a register.
struct PushedSlot {
  std::int64_t offset;  // relative to SP at the pass's head
  unsigned reg;
};

// The registers (bit n: rn) a push stores, lowest at the lowest address;
// 0 for any other instruction.
std::uint16_t pushList(std::uint16_t first, std::uint16_t second) {
  if ((first & 0xFE00) == 0xB400) return static_cast<std::uint16_t>((first & 0xFF) | ((first & 0x0100) ? 1u << 14 : 0));
  if (first == 0xE92D) return static_cast<std::uint16_t>(second & 0x5FFF);
  return 0;
}

// The registers a pop loads; 0 for any other instruction.
std::uint16_t popList(std::uint16_t first, std::uint16_t second) {
  if ((first & 0xFE00) == 0xBC00) return static_cast<std::uint16_t>((first & 0xFF) | ((first & 0x0100) ? 1u << 15 : 0));
  if (first == 0xE8BD) return static_cast<std::uint16_t>(second & 0xDFFF);
  return 0;
}

// Records the slots of a push made with SP at `sp`, replacing what they held.
void pushSlots(std::vector<PushedSlot>& slots, std::int64_t sp, std::uint16_t regs) {
  std::int64_t slot = sp - 4 * static_cast<std::int64_t>(bitsIn(regs));
  for (unsigned r = 0; r < 16; ++r) {
    if (!(regs & (1u << r))) continue;
    slots.erase(std::remove_if(slots.begin(), slots.end(), [&](const PushedSlot& s) { return s.offset == slot; }),
                slots.end());
    slots.push_back(PushedSlot{slot, r});
    slot += 4;
  }
}

// The registers among r0-r12 of a pop made with SP at `sp` that come back
// from the slot their own push filled.
std::uint16_t restoredBy(const std::vector<PushedSlot>& slots, std::int64_t sp, std::uint16_t regs) {
  std::uint16_t restored = 0;
  std::int64_t slot = sp;
  for (unsigned r = 0; r < 16; ++r) {
    if (!(regs & (1u << r))) continue;
    const bool same = std::any_of(slots.begin(), slots.end(),
                                  [&](const PushedSlot& s) { return s.offset == slot && s.reg == r; });
    if (same && r <= 12) restored = static_cast<std::uint16_t>(restored | (1u << r));
    slot += 4;
  }
  return restored;
}

}  // namespace

bool passStoreWindow(const std::vector<IdleWatch::Block>& blocks, IdleWatch::CodeAt code, const void* context,
                     const IdleWatch::State& regs, std::uint32_t sramBase, std::uint32_t sramEnd, std::uint32_t& lo,
                     std::uint32_t& hi, std::uint16_t* writtenOut) {
  // Registers some instruction of the pass writes: the others hold their
  // head values throughout, so a store based on one has a known address.
  // A pop that takes a register back from the slot its own push filled, with
  // no store in between that might have reached the slot, leaves it as it
  // was (a call's saved registers): that pop does not count as a write.
  std::uint16_t written = 0;
  std::vector<PushedSlot> slots;
  std::int64_t at = 0;  // SP before the instruction, relative to the head's
  const bool readable =
      forEachPassInsn(blocks, code, context, [&](std::uint16_t first, std::uint16_t second, const ThumbInsn& insn) {
        std::uint16_t writes = writesOf(first, second, insn);
        if (insn.flags & ThumbInsn::kSpUnknown) {
          slots.clear();
        } else if (const std::uint16_t pushed = pushList(first, second)) {
          pushSlots(slots, at, pushed);
        } else if (const std::uint16_t popped = popList(first, second)) {
          writes &= static_cast<std::uint16_t>(~restoredBy(slots, at, popped));
        } else if (insn.flags & ThumbInsn::kStore) {
          slots.clear();  // where it lands is not known here
        }
        written |= writes;
        at += insn.spDelta;
        // A slot left below SP is the exception entry's to overwrite.
        slots.erase(std::remove_if(slots.begin(), slots.end(), [&](const PushedSlot& s) { return s.offset < at; }),
                    slots.end());
        return true;
      });
  // Unreadable code gives false whatever the registers.
  if (writtenOut != nullptr) *writtenOut = written;
  if (!readable) return false;
  const std::uint32_t sp = regs[13];
  std::int64_t offset = 0;  // SP before the instruction, relative to the head's
  std::int64_t low = INT64_MAX, high = INT64_MIN;
  // A store at a fixed address: outside SRAM it is a peripheral write (which
  // ends the watch by itself) or a fault; inside, it joins the window.
  auto fixed = [&](unsigned base, std::uint32_t imm, std::int64_t width) {
    if (base > 12 || (written & (1u << base))) return false;
    const std::int64_t at = static_cast<std::int64_t>(regs[base]) + imm;
    if (at + width <= sramBase || at >= sramEnd) return true;
    low = std::min(low, at - sp);
    high = std::max(high, at - sp + width);
    return true;
  };
  const bool followed =
      forEachPassInsn(blocks, code, context, [&](std::uint16_t first, std::uint16_t second, const ThumbInsn& insn) {
        if (insn.flags & ThumbInsn::kSpUnknown) return false;
        if (insn.flags & ThumbInsn::kStore) {
          std::int64_t from = 0, bytesWritten = 0;
          if ((first & 0xF800) == 0x9000) {  // str rt, [sp, #imm8 * 4]
            from = offset + 4 * (first & 0xFF);
            bytesWritten = 4;
          } else if ((first & 0xFE00) == 0xB400) {  // push
            bytesWritten = 4 * (bitsIn(first & 0xFF) + ((first & 0x0100) ? 1 : 0));
            from = offset - bytesWritten;
          } else if (first == 0xF8CD || first == 0xF8AD || first == 0xF88D) {  // str/strh/strb.w [sp, #imm12]
            from = offset + (second & 0x0FFF);
            bytesWritten = first == 0xF8CD ? 4 : (first == 0xF8AD ? 2 : 1);
          } else if (first == 0xE9CD) {  // strd rt, rt2, [sp, #imm8 * 4]
            from = offset + 4 * (second & 0xFF);
            bytesWritten = 8;
          } else if (first == 0xE92D) {  // push.w
            bytesWritten = 4 * bitsIn(second & 0x5FFF);
            from = offset - bytesWritten;
          } else if (first >= 0x6000 && first < 0x9000 && (first & 0x0800) == 0) {  // str/strb/strh rt, [rn, #imm5]
            const unsigned scale = first < 0x7000 ? 4 : (first < 0x8000 ? 1 : 2);
            if (!fixed((first >> 3) & 7u, scale * ((first >> 6) & 0x1Fu), scale)) return false;
            offset += insn.spDelta;
            return true;
          } else if ((first & 0xFFF0) == 0xF8C0 || (first & 0xFFF0) == 0xF8A0 || (first & 0xFFF0) == 0xF880) {
            const unsigned width = (first & 0xFFF0) == 0xF8C0 ? 4 : ((first & 0xFFF0) == 0xF8A0 ? 2 : 1);
            if (!fixed(first & 0xFu, second & 0x0FFFu, width)) return false;  // str/strh/strb.w rt, [rn, #imm12]
            offset += insn.spDelta;
            return true;
          } else {
            return false;
          }
          low = std::min(low, from);
          high = std::max(high, from + bytesWritten);
        }
        offset += insn.spDelta;
        return true;
      });
  if (!followed) return false;
  if (low > high) {
    lo = hi = sp;  // no store at all
    return true;
  }
  const std::int64_t a = static_cast<std::int64_t>(sp) + low;
  const std::int64_t z = static_cast<std::int64_t>(sp) + high;
  if (a < 0 || z > static_cast<std::int64_t>(UINT32_MAX)) return false;
  lo = static_cast<std::uint32_t>(a);
  hi = static_cast<std::uint32_t>(z);
  return true;
}

}  // namespace bench

#include "flash_prefetch.h"

#include "chip/memory.h"

namespace bench {

namespace {
std::uint32_t signExtend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return (value ^ sign) - sign;
}
}  // namespace

bool inFlash(std::uint32_t address) { return address - FlashMemory::kBase < FlashMemory::kSize; }

std::optional<std::uint32_t> directBranchTarget(std::uint16_t first, std::uint16_t second, std::uint32_t pc) {
  const std::uint32_t base = pc + 4;
  if (!isThumb32(first)) {
    if ((first & 0xF000u) == 0xD000u && ((first >> 8) & 0xFu) < 0xEu) {  // B<c>
      return base + signExtend((first & 0xFFu) << 1, 9);
    }
    if ((first & 0xF800u) == 0xE000u) return base + signExtend((first & 0x7FFu) << 1, 12);  // B
    if ((first & 0xF500u) == 0xB100u) {  // CBZ / CBNZ: forward only
      return base + ((((first >> 9) & 1u) << 6) | (((first >> 3) & 0x1Fu) << 1));
    }
    return std::nullopt;
  }
  if ((first & 0xF800u) != 0xF000u || (second & 0x8000u) == 0) return std::nullopt;
  const std::uint32_t s = (first >> 10) & 1u;
  const std::uint32_t j1 = (second >> 13) & 1u;
  const std::uint32_t j2 = (second >> 11) & 1u;
  const std::uint32_t imm11 = second & 0x7FFu;
  if ((second & 0x5000u) == 0x0000u) {  // B<c>.W; condition 111x is other control
    if (((first >> 6) & 0xEu) == 0xEu) return std::nullopt;
    const std::uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | ((first & 0x3Fu) << 12) | (imm11 << 1);
    return base + signExtend(imm, 21);
  }
  if ((second & 0x1000u) == 0) return std::nullopt;  // BLX to ARM code: not on this core
  // B.W (bit 14 clear) and BL (bit 14 set) share the offset.
  const std::uint32_t i1 = (~(j1 ^ s)) & 1u;
  const std::uint32_t i2 = (~(j2 ^ s)) & 1u;
  const std::uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((first & 0x3FFu) << 12) | (imm11 << 1);
  return base + signExtend(imm, 25);
}

std::uint8_t flashWaitOfBlock(std::uint32_t start, std::uint32_t end, const ThumbInsn& last,
                              std::optional<std::uint32_t> target) {
  if (!(last.flags & ThumbInsn::kBranch)) return 0;  // the next block follows on
  if (!target) return inFlash(start) ? 1 : 0;
  if (!inFlash(*target)) return 0;
  // The buffer holds the line the branch ends in and the one before it.
  const std::uint32_t newest = (end - 1) & ~(kFlashLineBytes - 1);
  const std::uint32_t line = *target & ~(kFlashLineBytes - 1);
  return line == newest || line + kFlashLineBytes == newest ? 0 : 1;
}

}  // namespace bench

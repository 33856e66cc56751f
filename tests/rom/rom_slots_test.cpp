// The ROM slot list and its two users: the chip model's ROM table binds
// exactly the listed slots, and the arm-built ROM image holds at each listed
// slot's code address a b.w to the function of the same name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chip/rom_table.h"
#include "driverlib/gpio.h"
#include "driverlib/interrupt.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "elf_symbols.h"

namespace {

using bench::RomTable;

struct ListedSlot {
  unsigned table, slot;
  std::string name, function;
};

// The list macro applies ROM_LISTED to the slots, and # turns the name and function arguments into
// strings. The vector is static, so it is built at the first call and the returned reference stays
// valid.
const std::vector<ListedSlot>& Listed() {
#define ROM_LISTED(table, slot, name, function) {table, slot, #name, #function},
  static const std::vector<ListedSlot> slots = {ROM_SLOT_LIST(ROM_LISTED)};
#undef ROM_LISTED
  return slots;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

TEST(RomSlotList, ModelBindsExactlyTheListedSlots) {
  bench::CodeMap code;
  RomTable rom{code};
  std::set<std::pair<unsigned, unsigned>> listed;
  for (const ListedSlot& s : Listed()) {
    listed.insert({s.table, s.slot});
  }
  // The set drops duplicates, so a smaller size means two entries share a table and slot.
  ASSERT_EQ(listed.size(), Listed().size()) << "a slot is listed twice";

  for (unsigned table = 0; table < RomTable::kTables; ++table) {
    // read takes an offset from kBase, so the absolute addresses have it subtracted. The API table
    // holds one 4-byte pointer per sub-table, and a sub-table one 4-byte word per slot, zero where
    // the slot is unbound.
    const std::uint32_t sub = rom.read(RomTable::kApiTable - RomTable::kBase + 4 * table, 4);
    ASSERT_EQ(sub, RomTable::subTableAddress(table));
    for (unsigned slot = 0; slot < RomTable::kSlotsPerTable; ++slot) {
      const std::uint32_t word = rom.read(sub - RomTable::kBase + 4 * slot, 4);
      if (listed.count({table, slot}) != 0) {
        EXPECT_EQ(word, RomTable::slotCodeAddress(table, slot)) << "table " << table << " slot " << slot;
      } else {
        EXPECT_EQ(word, 0u) << "table " << table << " slot " << slot << " is bound but not listed";
      }
    }
  }

  // Each listed slot carries its name (the functions themselves are checked
  // against a table of their own with the other driver tests).
  for (const ListedSlot& s : Listed()) {
    const std::uint32_t address = RomTable::slotCodeAddress(s.table, s.slot);
    EXPECT_NE(code.function(address), nullptr) << s.name;
    if (s.slot != RomTable::kUpdateUartSlot || s.table != RomTable::kUartTable) {
      EXPECT_EQ(code.nameOf(address), "ROM_" + s.name);
    }
  }
  EXPECT_TRUE(code.hasEntry(RomTable::slotCodeAddress(ROM_TABLE_UART, ROM_SLOT_UPDATE_UART)));
  EXPECT_EQ(ROM_SLOT_OF_UpdateUART, static_cast<int>(RomTable::kUpdateUartSlot));
}

// The arm build's ROM image, when it has been built.
class RomImage : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kStart = 0x01004000;
  // 2560 veneers of 4 bytes are 0x2800 bytes, and 0x01004000 + 0x2800 is 0x01006800.
  static constexpr std::uint32_t kCode = 0x01006800;  // after 40 x 64 veneers
  static constexpr std::uint32_t kEnd = 0x01010000;

  void SetUp() override {
    // Skipping in SetUp keeps the test bodies from running, so elf is set whenever one
    // dereferences it.
    if (!std::ifstream(CANUP_ROM_ELF)) {
      GTEST_SKIP() << "no " << CANUP_ROM_ELF << ": build the arm preset first";
    }
    elf.emplace(CANUP_ROM_ELF);
  }

  // The target of the Thumb-2 b.w (encoding T4) at an address, if it is one.
  std::optional<std::uint32_t> BranchTarget(std::uint32_t address) const {
    const auto first = elf->halfword(address), second = elf->halfword(address + 2);
    // T4 has 11110 at the top of the first halfword and the pattern 10x1 at the top of the second;
    // mask 0xD000 leaves out bit 13, which is J1 and may have either value.
    if (!first || !second || (*first & 0xF800u) != 0xF000u || (*second & 0xD000u) != 0x9000u) {
      return std::nullopt;
    }
    const std::uint32_t s = (*first >> 10) & 1u, j1 = (*second >> 13) & 1u, j2 = (*second >> 11) & 1u;
    // Offset bits 23 and 22 are not stored directly; they are NOT(J XOR S).
    const std::uint32_t i1 = ~(j1 ^ s) & 1u, i2 = ~(j2 ^ s) & 1u;
    std::uint32_t offset = s << 24 | i1 << 23 | i2 << 22 | (*first & 0x3FFu) << 12 | (*second & 0x7FFu) << 1;
    if (s != 0) {
      // The offset has 25 bits, so a negative one gets bits 25 to 31 filled. For the halfwords
      // F7FF BFFE, s, i1 and i2 are 1 and the offset becomes 0xFFFFFFFC, minus 4.
      offset |= 0xFE000000u;
    }
    // In Thumb state the PC reads as the branch's address plus 4, so an offset of minus 4 is a
    // branch to itself; unsigned wrap-around does the subtraction.
    return address + 4 + offset;
  }

  std::optional<romtest::ElfSymbols> elf;
};

TEST_F(RomImage, ListedSlotsBranchToTheFunctionOfTheSameName) {
  for (const ListedSlot& s : Listed()) {
    SCOPED_TRACE("ROM_" + s.name);
    const std::uint32_t veneer = RomTable::slotCodeAddress(s.table, s.slot) & ~1u;
    const auto target = BranchTarget(veneer);
    ASSERT_TRUE(target.has_value()) << "no b.w at " << Hex(veneer);
    EXPECT_GE(*target, kCode) << "branch into the veneer area";
    EXPECT_LT(*target, kEnd);
    EXPECT_EQ(elf->functionAt(*target), s.function) << "b.w at " << Hex(veneer) << " leads to " << Hex(*target);
  }
}

TEST_F(RomImage, SerialLoaderNeverReturnsAndUnlistedSlotsAreUndefined) {
  const auto loader = BranchTarget(RomTable::slotCodeAddress(ROM_TABLE_UART, ROM_SLOT_UPDATE_UART) & ~1u);
  ASSERT_TRUE(loader.has_value());
  EXPECT_EQ(elf->halfword(*loader), 0xE7FEu) << "the loader routine must branch to itself";

  std::set<std::uint32_t> listed;
  for (const ListedSlot& s : Listed()) {
    listed.insert(RomTable::slotCodeAddress(s.table, s.slot) & ~1u);
  }
  unsigned unlisted = 0;
  for (std::uint32_t address = kStart; address < kCode; address += 4) {
    if (listed.count(address) == 0) {
      // 0xDEDE is a permanently undefined Thumb instruction, so a call through an unlisted slot
      // would fault instead of running on into the next veneer.
      ASSERT_EQ(elf->word(address), 0xDEDEDEDEu) << "slot code address " << Hex(address) << " holds code";
      ++unlisted;
    }
  }
  // The range has 2560 addresses. A listed address outside it or off the 4-byte steps would be
  // counted in listed but not skipped in the loop, and the sum would come out too high.
  EXPECT_EQ(unlisted + listed.size(), (kCode - kStart) / 4);
}

TEST_F(RomImage, HoldsCodeOnlyAndNoSram) {
  ASSERT_FALSE(elf->segments().empty());
  bool veneersFirst = false;
  for (const romtest::Segment& s : elf->segments()) {
    EXPECT_GE(s.address, kStart) << "segment at " << Hex(s.address);
    EXPECT_LE(s.address + s.memorySize, kEnd) << "segment at " << Hex(s.address);
    EXPECT_EQ(s.memorySize, s.bytes.size()) << "zero-filled memory in segment at " << Hex(s.address);
    // One segment must begin at kStart; its place in the list does not matter.
    veneersFirst = veneersFirst || s.address == kStart;
  }
  EXPECT_TRUE(veneersFirst) << "the image must start at " << Hex(kStart);
}

}  // namespace

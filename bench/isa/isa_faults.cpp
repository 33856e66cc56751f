// What the engine reports itself: the exceptions it raises and the
// accesses it cannot map, as pending work for the run loop or a fault
// message naming the instruction.
#include "isa_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <string>

#include "chip/block_map.h"
#include "chip/peripheral.h"
#include "isa_internal.h"
#include "thumb_address.h"

namespace bench {

using namespace isa;

void IsaCore::interruptHook(uc_struct*, std::uint32_t intno, void* self) {
  static_cast<IsaCore*>(self)->onInterrupt(intno);
}

// The engine's size and value arguments go unused; the address is narrowed to the core's 32 bits.
bool IsaCore::invalidHook(uc_struct*, int type, std::uint64_t address, int, std::int64_t, void* self) {
  return static_cast<IsaCore*>(self)->onInvalid(type, static_cast<std::uint32_t>(address));
}


// Only records the cause and stops the engine. Until a recorded cause is cleared, quietUntil
// counts the core as busy.
void IsaCore::onInterrupt(std::uint32_t intno) {
  const std::uint32_t pc = r(UC_ARM_REG_PC);
  switch (intno) {
    case 8:  // EXCP_EXCEPTION_EXIT
      excReturn_ = true;
      break;
    case 2:  // EXCP_SWI
      svc_ = true;
      break;
    case 1:  // EXCP_UDEF
      usage_ = Usage::Undefined;
      usagePc_ = usageAddress_ = pc;
      break;
    case 7:  // EXCP_BKPT
      usage_ = Usage::Breakpoint;
      usagePc_ = usageAddress_ = pc;
      break;
    case 18:  // EXCP_INVSTATE
      usage_ = Usage::InvalidState;
      // Here the two values differ: the instruction blamed comes from lastBlockLast_, while the
      // current pc is kept as the address.
      usagePc_ = lastBlockLast_;
      usageAddress_ = pc;
      break;
    default:
      fault_ = "processor exception " + std::to_string(intno) + " at " + hex(pc) + " (pc " + hex(pc) + ")";
      break;
  }
  uc_emu_stop(uc_);
}

// Always returns false, which tells the engine the access stays unhandled, so emulation ends
// instead of retrying it.
bool IsaCore::onInvalid(int type, std::uint32_t address) {
  std::uint32_t pc = r(UC_ARM_REG_PC);
  const bool store = type == UC_MEM_WRITE_PROT || type == UC_MEM_WRITE_UNMAPPED;
  // A failed fetch has no load or store to search for, so the pc stands as read.
  if (type != UC_MEM_FETCH_UNMAPPED && type != UC_MEM_FETCH_PROT) pc = faultingPc(address, store);
  switch (type) {
    case UC_MEM_WRITE_PROT:
      if (address < kFlashEnd) {
        fault("store to flash", address, pc);
      } else {
        fault("store to read-only memory", address, pc);
      }
      break;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_WRITE_UNMAPPED:
      // An address inside a named block is a gap in the model and becomes a fault message; any
      // other goes to busError, which the program's own handler may take.
      if (const char* block = blockAt(address)) {
        const ModelFault f = unmodelledAccess(block, store, address, "block");
        if (!fault_) fault_ = f.head() + " (pc " + hex(pc) + ")" + f.tail();
      } else {
        busError(std::string(store ? "write to an unmapped address" : "read of an unmapped address") + " at " +
                     hex(address) + " (pc " + hex(pc) + ")",
                 address, pc, store);
      }
      break;
    case UC_MEM_FETCH_UNMAPPED: fault("instruction fetch from an unmapped address", address, pc); break;
    case UC_MEM_FETCH_PROT: fault("instruction fetch from memory that holds no code", address, pc); break;
    default: fault("access violation", address, pc); break;
  }
  return false;
}

// The engine reports the start of the block on a memory fault: find the
// instruction of the block that accesses the address.
std::uint32_t IsaCore::faultingPc(std::uint32_t address, bool store) const {
  const std::uint32_t start = r(UC_ARM_REG_PC);
  const std::uint8_t* code = codeAt(start);
  if (code == nullptr) return start;
  // Decoding must not run past the memory that holds the block: a start 16 bytes below kFlashEnd
  // gives a span of 16, not 256.
  const std::uint32_t end = start < kFlashEnd ? kFlashEnd : (start < kSramEnd && start >= kSramBase ? kSramEnd : kRomCodeEnd);
  const std::uint32_t span = std::min<std::uint32_t>(end - start, 256);
  const auto reg = [this](unsigned n) { return this->reg(n); };
  for (const BlockInsn& bi : decodeBlock(code, span, start)) {
    const std::uint8_t* at = code + (bi.address - start);
    const std::uint16_t first = static_cast<std::uint16_t>(at[0] | at[1] << 8);
    const std::uint16_t second = bi.insn.length == 4 ? static_cast<std::uint16_t>(at[2] | at[3] << 8) : 0;
    const auto access = memoryAccessOf(first, second, bi.address, reg);
    // The unsigned subtraction checks both ends at once: for a 4-byte access at 0x20000000,
    // address 0x20000003 gives 3 and matches, while 0x1FFFFFFF wraps to 0xFFFFFFFF and does not.
    if (access && access->store == store && address - access->address < access->bytes) return bi.address;
    if (bi.insn.flags & ThumbInsn::kBranch) break;
  }
  // With no match, the block's start is the closest known place.
  return start;
}

void IsaCore::fault(const std::string& what, std::uint32_t address, std::uint32_t pc) {
  // The first fault is kept, so a later one cannot hide the cause.
  if (!fault_) {
    fault_ = what + " at " + hex(address) + " (pc " + hex(pc) + ")";
  }
}

}  // namespace bench

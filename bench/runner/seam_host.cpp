// The host form of the register seam and the core operations: each call is
// carried out by the processor whose program runs on the calling thread.
#include <stdexcept>

#include "hw/hw_core.h"
#include "hw/hw_reg.h"
#include "processor.h"

namespace {

// Looks the processor up anew on every call, so programs of several boards can share these free
// functions: each thread reaches the processor whose program it runs.
bench::Processor& processor() {
  bench::Processor* p = bench::Processor::current();
  // Null means the caller is some other thread, such as one driving a test; throwing here keeps
  // the null pointer from being dereferenced.
  if (p == nullptr) {
    throw std::logic_error("register access from a thread that runs no board's program");
  }
  return *p;
}

}  // namespace

uint32_t HwSeamRead(uint32_t ui32Address, uint32_t ui32Size) { return processor().read(ui32Address, ui32Size); }

void HwSeamWrite(uint32_t ui32Address, uint32_t ui32Value, uint32_t ui32Size) {
  processor().write(ui32Address, ui32Value, ui32Size);
}

void HwCallAddress(uint32_t ui32Address) { processor().callAddress(ui32Address); }

// Unlike callAddress, branchAddress is declared [[noreturn]], so program code placed after this
// call is not reached.
void HwBranchAddress(uint32_t ui32Address) { processor().branchAddress(ui32Address); }

void HwSetStackPointer(uint32_t ui32Value) { processor().setStackPointer(ui32Value); }

uint32_t HwGetStackPointer(void) { return processor().getStackPointer(); }

uint32_t HwIntMasterDisable(void) { return processor().masterDisable(); }

uint32_t HwIntMasterEnable(void) { return processor().masterEnable(); }

void HwDelayLoop(uint32_t ui32Count) { processor().delayLoop(ui32Count); }

void *HwFunctionAt(uint32_t ui32Address) { return processor().functionAt(ui32Address); }

// Host function pointers can be wider than the program's 32-bit addresses, so the processor
// translates, here from handler to address.
uint32_t HwCodeAddress(tHwHandler pfnHandler) { return processor().codeAddress(pfnHandler); }

const void *HwMemoryAt(uint32_t ui32Address, uint32_t ui32Length) {
  return processor().memoryAt(ui32Address, ui32Length);
}

uint32_t HwRamVectorTable(void) { return processor().ramVectorTable(); }

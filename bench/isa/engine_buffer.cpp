#include "engine_buffer.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine_version.h"

namespace bench {
namespace {

// Versions whose engine initialisation asks for the default buffer by
// passing a size of 0 to the arm translator's set-up, with no control to
// change it.
bool needsOverride() { return engineTakesStandIns(); }

#ifdef uc_ctl_set_tcg_buffer_size
constexpr bool kHasControl = true;
#else
constexpr bool kHasControl = false;
#endif

// What the engine's set-up is asked for; it lives as long as the process,
// as that set-up does.
std::atomic<std::size_t> requested{kEngineBufferBytes};

}  // namespace

void sizeEngineBuffer(uc_struct* uc) {
#ifdef uc_ctl_set_tcg_buffer_size
  if (!needsOverride() && requested != 0) uc_ctl_set_tcg_buffer_size(uc, static_cast<uint32_t>(requested));
#else
  (void)uc;
#endif
}

std::size_t engineBufferBytes() { return (kHasControl || needsOverride()) ? requested.load() : 0; }

void setEngineBufferBytes(std::size_t bytes) { requested = bytes; }

}  // namespace bench

// The library reaches its arm translator's set-up through its global offset
// table, so this definition in the program stands in for it: on the versions
// without a control, it passes the size in place of the 0 that means 1 GiB.
// Any other version, or a size the engine chose itself, passes unchanged.
extern "C" void tcg_exec_init_arm(uc_struct* uc, unsigned long tbSize) {
  using Init = void (*)(uc_struct*, unsigned long);
  static const Init next = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "tcg_exec_init_arm"));
  if (next == nullptr) {
    std::fputs("bench: the engine has no arm translator set-up to size\n", stderr);
    std::abort();
  }
  if (tbSize == 0 && bench::needsOverride()) tbSize = bench::requested;
  next(uc, tbSize);
}

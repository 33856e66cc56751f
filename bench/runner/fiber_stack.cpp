/*
 * Maps a fiber's stack with a guard page beneath it and tells the address sanitizer about stack
 * switches. Without the sanitizer, forget and both switch notes do nothing, so callers need no
 * conditions of their own.
 */
#include "fiber_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for the sanitizer, while Clang answers through __has_feature.
#define BENCH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BENCH_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(BENCH_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace bench {

FiberStack::FiberStack(std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 10000 bytes become 12288, and the guard page
  // comes on top.
  size_ = (size + page - 1) / page * page;
  mappingSize_ = size_ + page;
  mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                  -1, 0);
  if (mapping_ == MAP_FAILED) {
    throw std::bad_alloc();
  }
  // Stacks grow down: the guard page is the lowest.
  mprotect(mapping_, page, PROT_NONE);
  base_ = static_cast<char*>(mapping_) + page;
}

FiberStack::~FiberStack() {
  // Marks left by abandoned frames must not outlast the mapping.
  forget();
  munmap(mapping_, mappingSize_);
}

void FiberStack::forget() {
#if defined(BENCH_ADDRESS_SANITIZER)
  ASAN_UNPOISON_MEMORY_REGION(base_, size_);
#endif
}

void noteFiberSwitchStart(void** fakeStack, const void* bottom, std::size_t size) {
#if defined(BENCH_ADDRESS_SANITIZER)
  __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#else
  (void)fakeStack;
  (void)bottom;
  (void)size;
#endif
}

void noteFiberSwitchDone(void* fakeStack, const void** bottomLeft, std::size_t* sizeLeft) {
#if defined(BENCH_ADDRESS_SANITIZER)
  __sanitizer_finish_switch_fiber(fakeStack, bottomLeft, sizeLeft);
#else
  (void)fakeStack;
  (void)bottomLeft;
  (void)sizeLeft;
#endif
}

}  // namespace bench

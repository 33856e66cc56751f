#include "engine_pages.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine_version.h"

namespace bench {
namespace {

std::atomic<bool> wanted{true};
// Whether the stand-in answers, once known (-1 before): then its whole
// cost on a store is a load and a count.
std::atomic<int> inForce{-1};
// Per thread: each thread runs its own boards, and a test reads its own.
thread_local std::uint64_t skipped = 0;

// Handed out in place of a collection; never looked into.
struct NoPages {
  void* unused;
} noPages;

template <typename F>
F engineFunction(const char* name) {
  F f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  if (f == nullptr) {
    std::fprintf(stderr, "bench: the engine has no %s\n", name);
    std::abort();
  }
  return f;
}

}  // namespace

bool enginePageLocksSkipped() {
  // On these versions the page collection is a tree only the two functions
  // make and take apart: nothing else in the engine looks inside it.
  static const bool known = engineTakesStandIns();
  return known && wanted.load(std::memory_order_relaxed);
}

void setSkipEnginePageLocks(bool skip) {
  wanted = skip;
  inForce = enginePageLocksSkipped() ? 1 : 0;
}

std::uint64_t skippedPageLocks() { return skipped; }

namespace {
bool standIn() {
  int state = inForce.load(std::memory_order_relaxed);
  if (state < 0) {
    state = enginePageLocksSkipped() ? 1 : 0;
    inForce = state;
  }
  return state == 1;
}
}  // namespace

}  // namespace bench

// The library calls these through its procedure linkage table, so the
// program's definitions stand in for its own (as for the translation
// buffer's set-up, see engine_buffer.cpp).
extern "C" void* page_collection_lock_arm(uc_struct* uc, std::uint64_t start, std::uint64_t end) {
  if (bench::standIn()) {
    ++bench::skipped;
    return &bench::noPages;
  }
  using Lock = void* (*)(uc_struct*, std::uint64_t, std::uint64_t);
  static const Lock next = bench::engineFunction<Lock>("page_collection_lock_arm");
  return next(uc, start, end);
}

extern "C" void page_collection_unlock_arm(void* set) {
  if (set == &bench::noPages) return;
  using Unlock = void (*)(void*);
  static const Unlock next = bench::engineFunction<Unlock>("page_collection_unlock_arm");
  next(set);
}

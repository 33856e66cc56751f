// The engine's page-lock bookkeeping on stores to RAM that holds translated
// code. Unicorn 2.0.0 and 2.0.1 gather the pages such a store touches into a
// tree allocated for the store, so as to lock them against other threads
// translating into the same engine, and free it again afterwards; an engine
// here only ever runs on one thread at a time, and the locks guard nothing
// another engine shares. On those versions the bench stands in for the pair
// with one that gathers nothing; the engine still drops the code a store
// overwrites, exactly as before.
#ifndef BENCH_ISA_ENGINE_PAGES_H
#define BENCH_ISA_ENGINE_PAGES_H

#include <cstdint>

namespace bench {

// Whether the stand-in is in force: a version it was written for, and not
// switched off.
bool enginePageLocksSkipped();
// Off, the engine's own bookkeeping runs, for the test that shows results
// are the same either way. Process wide, as the engine's functions are.
void setSkipEnginePageLocks(bool skip);
// Stores that met the stand-in so far on this thread.
std::uint64_t skippedPageLocks();

}  // namespace bench

#endif

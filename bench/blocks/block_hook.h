// Time for host-compiled firmware, counted in the code itself: timed sources
// are built with the compiler's coverage instrumentation, whose hook runs at
// the start of every basic block. The hook counts blocks for whichever board
// runs on the calling thread and hands over to it when its budget is spent.
#ifndef BENCH_BLOCKS_BLOCK_HOOK_H
#define BENCH_BLOCKS_BLOCK_HOOK_H

#include <cstdint>

namespace bench {

// One board's block counter, as the hook sees it.
struct BlockSink {
  // Off while the board is inside the model: a model callback into timed
  // code (a test's listener, say) is not the program's time.
  bool counting = false;
  // Blocks since the owner last took them.
  std::uint64_t blocks = 0;
  // At this many blocks the hook calls `due`.
  std::uint64_t budget = 1;
  void (*due)(BlockSink& sink) = nullptr;
};

// The sink the hook counts for on this thread (null: blocks are not
// counted, as for timed code a test calls directly).
BlockSink* currentBlockSink();
// Makes `sink` the thread's sink; returns the one it replaces.
BlockSink* swapBlockSink(BlockSink* sink);

}  // namespace bench

#endif  // BENCH_BLOCKS_BLOCK_HOOK_H

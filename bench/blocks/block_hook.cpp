#include "block_hook.h"

namespace bench {

namespace {
thread_local BlockSink* t_sink = nullptr;
}

BlockSink* currentBlockSink() { return t_sink; }

BlockSink* swapBlockSink(BlockSink* sink) {
  BlockSink* was = t_sink;
  t_sink = sink;
  return was;
}

}  // namespace bench

// Called by the instrumentation at the start of every basic block of timed
// code; must stay cheap, it runs more often than anything else.
extern "C" void __sanitizer_cov_trace_pc() {
  bench::BlockSink* sink = bench::t_sink;
  if (sink == nullptr || !sink->counting) {
    return;
  }
  if (++sink->blocks >= sink->budget) {
    sink->due(*sink);
  }
}

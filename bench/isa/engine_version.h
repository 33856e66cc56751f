// The engine versions the bench's stand-ins for some of the engine's own
// functions (engine_buffer.cpp, engine_pages.cpp) were written for.
#ifndef BENCH_ISA_ENGINE_VERSION_H
#define BENCH_ISA_ENGINE_VERSION_H

namespace bench {

// Unicorn 2.0.0 or 2.0.1, as the loaded library reports itself.
bool engineTakesStandIns();

}  // namespace bench

#endif

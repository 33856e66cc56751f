// The engine's translation buffer. Unicorn 2.0.0 and 2.0.1 reserve 1 GiB of
// address space per engine for it and offer no control to size it; later
// versions size it through uc_ctl. A bench process holds a hundred boards.
#ifndef BENCH_ISA_ENGINE_BUFFER_H
#define BENCH_ISA_ENGINE_BUFFER_H

#include <cstddef>

struct uc_struct;

namespace bench {

// The size by default: far above what the arm images translate (well under a megabyte); when it
// fills, the engine drops all translated code and translates again, which
// changes timing on the host only.
constexpr std::size_t kEngineBufferBytes = std::size_t{32} << 20;

// Sizes the translation buffer of `uc`, just opened, where the engine's
// control interface can; on the versions that cannot, the buffer was sized
// when the library asked for it (see engine_buffer.cpp).
void sizeEngineBuffer(uc_struct* uc);

// The buffer size engines opened from now on are given, or 0 when the
// engine chooses its own (a version this bench does not know).
std::size_t engineBufferBytes();

// Changes the size for engines opened from now on (0: the engine's own
// default), for the test that shows the size changes no result. The
// engine's set-up is one per process, and so is this setting.
void setEngineBufferBytes(std::size_t bytes);

}  // namespace bench

#endif

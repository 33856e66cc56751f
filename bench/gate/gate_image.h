// The host form of the boot loader as an image the bench installs: its
// stored words from flash 0 and an entry for each code address.
#ifndef BENCH_GATE_GATE_IMAGE_H
#define BENCH_GATE_GATE_IMAGE_H

#include <string>

#include "runner/node_image.h"

namespace bench {

// Each entry is named `namePrefix` and the function's name, as logs show it.
BootLoaderImage hostFlashgateImage(const std::string& namePrefix = "");

}  // namespace bench

#endif  // BENCH_GATE_GATE_IMAGE_H

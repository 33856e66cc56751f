// A node of the update chain with host-compiled code: the boot loader's
// host form stored from flash 0 and, at 0x1000, an application image of the
// arm build (byte for byte what an arm node holds) whose reset vector leads
// to the host-compiled application.
#ifndef BENCH_GATE_HOST_NODE_H
#define BENCH_GATE_HOST_NODE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip/tm4c123.h"

namespace bench {

// Throws std::invalid_argument when `image` is too short to hold vectors.
void installHostNode(Tm4c123& chip, const std::vector<std::uint8_t>& image, const std::string& applicationName,
                     std::function<void()> application);

}  // namespace bench

#endif  // BENCH_GATE_HOST_NODE_H

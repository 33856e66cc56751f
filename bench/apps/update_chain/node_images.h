// The two application images of the chain's node: the one flashed at the
// factory and the update the PC sends. Both run hopper; they differ in
// size, reset vector, contents and CRC header, so a log line and the flash
// show which one the node runs.
#ifndef CHAIN_NODE_IMAGES_H
#define CHAIN_NODE_IMAGES_H

#include <functional>

#include "runner/node_image.h"

namespace chain {

bench::AppImageLayout factoryImage(std::function<void()> entry);
bench::AppImageLayout updateImage(std::function<void()> entry);

}  // namespace chain

#endif  // CHAIN_NODE_IMAGES_H

/*
 * Pairs the caller's entry function, moved in, with fixed figures for each image, so every process
 * that asks for an image gets the same layout.
 */
#include "node_images.h"

namespace chain {

bench::AppImageLayout factoryImage(std::function<void()> entry) {
  bench::AppImageLayout s;
  s.name = "hopper (factory image)";
  s.entry = std::move(entry);
  s.size = 0xC00;
  s.resetVector = 0x00001A41;
  s.seed = 1;
  return s;
}

bench::AppImageLayout updateImage(std::function<void()> entry) {
  bench::AppImageLayout s;
  s.name = "hopper (update image)";
  s.entry = std::move(entry);
  s.size = 0x1A00;  // spans seven flash pages
  s.resetVector = 0x00001C81;
  s.seed = 0x5EED;
  return s;
}

}  // namespace chain

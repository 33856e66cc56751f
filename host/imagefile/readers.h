// The format readers behind ReadImage. Each turns a file into pieces of
// bytes with their addresses; Assemble() makes one image of them.
#ifndef IMAGEFILE_READERS_H
#define IMAGEFILE_READERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace imagefile {

struct Chunk {
  Piece piece;
  std::vector<std::uint8_t> bytes;
  std::string where;  // "line 12", "segment 2 (file offset 0x10074)"
};

std::vector<Chunk> ReadIntelHex(const std::vector<std::uint8_t>& file, const std::string& name);
std::vector<Chunk> ReadElf(const std::vector<std::uint8_t>& file, const std::string& name);

// One contiguous image of the chunks: sorted, refused when two overlap or a
// byte lies outside the limits, gaps filled with 0xFF, and with
// `padLastWord` the end padded with 0xFF to a whole word.
Image Assemble(Format format, std::vector<Chunk> chunks, const std::string& name,
               const Limits& limits, bool padLastWord);

}  // namespace imagefile

#endif  // IMAGEFILE_READERS_H

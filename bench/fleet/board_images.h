// Images for instruction-level boards: the files a user names on the
// command line, and the update chain's boards built from the arm build.
#ifndef BENCH_FLEET_BOARD_IMAGES_H
#define BENCH_FLEET_BOARD_IMAGES_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "isa_fleet_board.h"

namespace bench {

// One image file: an ELF file carries its addresses, a raw binary is placed
// at `address`.
struct ImageFile {
  std::string path;
  std::optional<std::uint32_t> address;
};

// "boot.elf,app.bin@0x1000": throws std::invalid_argument naming the item
// that is malformed (an empty name, a binary without its address, a bad
// address).
std::vector<ImageFile> parseImageList(const std::string& text);

// Loads the file into the board's flash (as a debug probe would). Throws
// std::runtime_error naming the file when it cannot be read.
void loadImage(IsaBoard& board, const ImageFile& file);

// The update chain's boards from a folder of arm images: relaybox.elf for
// the adapter; flashgate.elf and hopper.elf for a node, hopper's select
// code set and its CRC header stamped afresh in memory.
class ChainImages {
 public:
  // Throws std::runtime_error naming a missing or unreadable file.
  explicit ChainImages(const std::string& folder);

  const std::string& folder() const { return folder_; }
  // The select code node K answers (node1 answers 2, as a single node does).
  static std::uint8_t selectCodeOf(unsigned k) { return static_cast<std::uint8_t>(k + 1); }

  // A board with the ROM's code of this folder (rom.elf), when it has one.
  std::unique_ptr<IsaFleetBoard> board(const std::string& name) const;
  std::unique_ptr<IsaFleetBoard> relay(const std::string& name = "relay") const;
  std::unique_ptr<IsaFleetBoard> node(unsigned k) const;
  // hopper as node K carries it: address 0x1000.
  std::vector<std::uint8_t> hopperFor(unsigned k) const;

 private:
  std::string folder_;
  std::vector<std::uint8_t> hopper_;
  std::uint32_t hopperAddress_ = 0;
};

// The arm build's image folder this program was built beside.
std::string defaultImageFolder();

}  // namespace bench

#endif  // BENCH_FLEET_BOARD_IMAGES_H

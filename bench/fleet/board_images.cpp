/*
 * Parses the image list of a command line, loads its entries into a board, and builds the update
 * chain's boards from one folder. ChainImages reads hopper once, at construction, and keeps its
 * bytes and address; a node then gets its own copy, altered in memory, while the other images are
 * loaded from the folder for each board. loadImage adds the board's name and the file's path to
 * whatever goes wrong.
 */
#include "board_images.h"

#include <unistd.h>

#include <stdexcept>

#include "imagefile/image.h"
#include "imagestamp/image_crc.h"

namespace bench {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::uint32_t parseAddress(const std::string& text, const std::string& item) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    // Base 0 goes by the prefix: 0x1000 is hexadecimal, 4096 decimal, and a plain leading 0 means
    // octal.
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  // A failed conversion leaves used at 0, which rejects non-empty text; empty text has size 0 too,
  // so it needs its own test. Trailing characters also fail: "0x10zz" uses 4 of 6.
  if (text.empty() || used != text.size() || value > 0xFFFFFFFFULL) {
    throw std::invalid_argument("image '" + item + "': '" + text + "' is no address");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<ImageFile> parseImageList(const std::string& text) {
  std::vector<ImageFile> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const std::size_t at = item.rfind('@');
    ImageFile file;
    if (at != std::string::npos) {
      file.path = item.substr(0, at);
      file.address = parseAddress(item.substr(at + 1), item);
    } else {
      file.path = item;
    }
    // An empty list or a trailing comma ends up here too, as each leaves one empty item.
    if (file.path.empty()) {
      throw std::invalid_argument("an image list holds an empty file name: '" + text + "'");
    }
    if (!file.address && !endsWith(file.path, ".elf")) {
      throw std::invalid_argument("image '" + item + "': a raw binary needs its address, as FILE.bin@0x1000");
    }
    out.push_back(file);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

void loadImage(IsaBoard& board, const ImageFile& file) {
  try {
    // The address decides, not the extension: an .elf listed with an address is loaded as a raw
    // binary.
    if (file.address) {
      board.loadBinary(file.path, *file.address);
    } else {
      board.loadElf(file.path);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(board.name() + ": cannot load " + file.path + ": " + e.what());
  }
}

ChainImages::ChainImages(const std::string& folder) : folder_(folder) {
  try {
    const imagefile::Image hopper =
        imagefile::ReadImageFile(folder_ + "/hopper.elf", imagefile::kApplicationStart);
    hopper_ = hopper.bytes;
    hopperAddress_ = hopper.address;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot read hopper's image: ") + e.what());
  }
  // Checked once here, because hopperFor() later sets the select code in copies of these bytes.
  if (!imagestamp::FindSelectCodeTag(hopper_)) {
    throw std::runtime_error(folder_ + "/hopper.elf carries no select code tag");
  }
}

std::unique_ptr<IsaFleetBoard> ChainImages::board(const std::string& name) const {
  auto board = std::make_unique<IsaFleetBoard>(name);
  const std::string rom = folder_ + "/rom.elf";
  // The ROM is optional: without a readable rom.elf the board is returned without it and no error
  // is raised.
  if (::access(rom.c_str(), R_OK) == 0) board->isa().loadRom(rom);
  return board;
}

std::unique_ptr<IsaFleetBoard> ChainImages::relay(const std::string& name) const {
  // this-> is required, since the new variable already hides the method of the same name in its
  // own initializer.
  auto board = this->board(name);
  loadImage(board->isa(), ImageFile{folder_ + "/relaybox.elf", std::nullopt});
  return board;
}

std::vector<std::uint8_t> ChainImages::hopperFor(unsigned k) const {
  std::vector<std::uint8_t> image = hopper_;
  // The select code changes the image, so the CRC stamp has to come after it. Node 1 gets code 2.
  imagestamp::SetSelectCode(image, selectCodeOf(k));
  imagestamp::StampImage(image);
  return image;
}

std::unique_ptr<IsaFleetBoard> ChainImages::node(unsigned k) const {
  auto board = this->board("node" + std::to_string(k));
  loadImage(board->isa(), ImageFile{folder_ + "/flashgate.elf", std::nullopt});
  board->isa().loadBytes(hopperFor(k), hopperAddress_);
  return board;
}

std::string defaultImageFolder() { return IsaBoard::imagesDirectory(); }

}  // namespace bench

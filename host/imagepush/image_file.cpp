#include "image_file.h"

#include <cstdio>

#include "imagestamp/image_crc.h"

namespace imagepush {
namespace {

using imagestamp::CrcCheck;
using imagestamp::CrcResult;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

LoadedImage LoadImage(const std::string& path, std::uint32_t binaryAddress, bool addressGiven) {
  LoadedImage loaded;
  try {
    loaded.image = imagefile::ReadImageFile(path, binaryAddress);
  } catch (const imagefile::Unreadable& error) {
    throw ImageUnreadable(error.what());
  } catch (const imagefile::Invalid& error) {
    throw ImageInvalid(error.what());
  }
  imagefile::Image& image = loaded.image;
  if (addressGiven && image.format != imagefile::Format::kBinary) {
    throw AddressNotForFormat(path + " is an " + std::string(imagefile::FormatName(image.format)) +
                              " file, which carries its own addresses; --address is for raw "
                              "binaries only");
  }

  const std::string startProblem = imagefile::StartProblem(image);
  if (!startProblem.empty()) {
    throw ImageInvalid(path + ": " + startProblem + "; the boot loader would never start it");
  }

  const CrcCheck check = imagestamp::CheckImageCrc(image.bytes);
  switch (check.result) {
    case CrcResult::kNoHeader:
      loaded.crcNote = "no image CRC header: the node checks only its vector words";
      loaded.warning = path +
                       ": the image has no CRC header, so the node cannot verify it and starts "
                       "it even if frames were damaged or lost on the way (reserve the header "
                       "words 0xFF01FF02 0xFF03FF04 in the image's first 257 words; see the "
                       "README)";
      break;
    case CrcResult::kNotFilledIn: {
      imagestamp::Stamp stamp;
      try {
        stamp = imagestamp::StampImage(image.bytes);
      } catch (const imagestamp::StampError& error) {
        throw ImageInvalid(path + ": " + error.what());
      }
      loaded.crcNote = "CRC header at word " + std::to_string(stamp.headerWord) +
                       " not filled in: stamped in memory (length " +
                       std::to_string(stamp.length) + ", CRC " + Hex(stamp.crc) +
                       "); the file is unchanged";
      break;
    }
    case CrcResult::kBadLength:
    case CrcResult::kBadCrc:
      throw ImageInvalid(path + ": " + imagestamp::Describe(check) +
                         "; the boot loader would not commit it (stamp it anew with imagestamp)");
    case CrcResult::kGood:
      if (check.length > image.bytes.size()) {
        throw ImageInvalid(path + ": the CRC header covers " + std::to_string(check.length) +
                           " bytes, more than the image's " + std::to_string(image.bytes.size()) +
                           "; the node's flash beyond the image would have to match");
      }
      loaded.crcNote = imagestamp::Describe(check);
      break;
  }
  return loaded;
}

}  // namespace imagepush

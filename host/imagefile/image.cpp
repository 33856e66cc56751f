/*
 * Turns the bytes of a raw binary, Intel HEX or ELF file into one contiguous flash image.
 * ReadImageFile loads the file, ReadImage picks a reader by the detected format, and each route
 * ends in Assemble, which checks limits, overlap and alignment and fills the gaps. Failures on
 * this path are thrown as Unreadable or Invalid. StartProblem is a separate question that the
 * reading path does not ask, so a caller that needs a startable image must call it too.
 */
#include "image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "readers.h"

namespace imagefile {
namespace {

// A file larger than this is no image of a 256 KB part in any format (a
// HEX file takes about 2.8 characters a byte, an ELF file carries symbols).
constexpr std::uintmax_t kLargestFile = 64u * 1024 * 1024;

// Needs four bytes from offset on. Each byte is widened to unsigned before its shift, so a top
// byte of 0x80 or more does not reach the sign bit of an int.
std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

Image ReadBinary(const std::vector<std::uint8_t>& file, const std::string& name,
                 std::uint32_t address, const Limits& limits) {
  if (file.empty()) throw Invalid(name + ": the image is empty");
  // Keeps the size small enough for the 32-bit cast below. The address is not considered yet:
  // 0x40000 bytes pass here, but placed at 0x1000 Assemble refuses them under the default limits.
  if (file.size() > kFlashEnd) {
    throw Invalid(name + ": the image of " + std::to_string(file.size()) +
                  " bytes is larger than the flash");
  }
  Chunk whole;
  whole.piece.address = address;
  whole.piece.size = static_cast<std::uint32_t>(file.size());
  whole.bytes = file;
  whole.where = "the raw binary";
  std::vector<Chunk> chunks;
  chunks.push_back(std::move(whole));
  // A binary of its exact length ends where the boot loader fills up the
  // last word with erased bytes.
  return Assemble(Format::kBinary, std::move(chunks), name, limits, true);
}

}  // namespace

const char* FormatName(Format format) {
  switch (format) {
    case Format::kBinary:
      return "raw binary";
    case Format::kIntelHex:
      return "Intel HEX";
    case Format::kElf:
      return "ELF";
  }
  return "unknown";
}

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

Image Assemble(Format format, std::vector<Chunk> chunks, const std::string& name,
               const Limits& limits, bool padLastWord) {
  // Empty chunks go first, since one could otherwise set the image's start address or fail a limit
  // without holding a byte.
  chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                              [](const Chunk& c) { return c.bytes.empty(); }),
               chunks.end());
  if (chunks.empty()) throw Invalid(name + ": the file holds no image bytes");
  // Stable, so chunks with the same address keep their file order and the overlap message names
  // the later one as the offender.
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
    return a.piece.address < b.piece.address;
  });

  // Ends are computed in 64 bits: a piece may claim to run past 4 GB.
  std::uint64_t reach = 0;
  // Points into chunks, which must not be resized or reordered from here on.
  const Chunk* reacher = nullptr;
  for (const Chunk& c : chunks) {
    const std::uint64_t start = c.piece.address;
    const std::uint64_t end = start + c.bytes.size();
    if (start < limits.start) {
      throw Invalid(name + ": " + c.where + " puts bytes at " + Hex32(c.piece.address) +
                    ", below the application area at " + Hex32(limits.start));
    }
    if (end > limits.end) {
      throw Invalid(name + ": " + c.where + " puts bytes up to " +
                    (end > 0xFFFFFFFFu ? std::string("beyond 4 GB")
                                       : Hex32(static_cast<std::uint32_t>(end - 1))) +
                    ", past the end of flash at " + Hex32(limits.end));
    }
    // With the chunks sorted by start, comparing against the furthest end so far is enough. After
    // a chunk covering 0x1000 up to 0x1100, one at 0x10F0 is refused and one at 0x1100 fits.
    if (reacher != nullptr && start < reach) {
      throw Invalid(name + ": " + c.where + " overlaps " + reacher->where + " at " +
                    Hex32(c.piece.address));
    }
    if (end > reach) {
      reach = end;
      reacher = &c;
    }
  }

  Image image;
  image.format = format;
  image.address = chunks.front().piece.address;
  // Just the image's start must be aligned; pieces inside it may begin at any byte.
  if (image.address % 4 != 0) {
    throw Invalid(name + ": the image starts at " + Hex32(image.address) +
                  ", not on a 32-bit word boundary");
  }
  std::uint64_t size = reach - image.address;
  if (size % 4 != 0) {
    if (!padLastWord) {
      throw Invalid(name + ": the image is " + std::to_string(size) +
                    " bytes, not a whole number of 32-bit words");
    }
    // Rounds up to a whole word: for 10 bytes the remainder is 2, so 2 are added to make 12. The
    // limit is tested again because a limits.end that is not word-aligned could be passed by the
    // padding.
    size += 4 - size % 4;
    if (image.address + size > limits.end) {
      throw Invalid(name + ": the image's last word runs past the end of flash at " +
                    Hex32(limits.end));
    }
  }
  // Filling first and copying afterwards leaves 0xFF in the gaps and the padding.
  image.bytes.assign(static_cast<std::size_t>(size), 0xFF);
  for (Chunk& c : chunks) {
    std::copy(c.bytes.begin(), c.bytes.end(),
              image.bytes.begin() + (c.piece.address - image.address));
    c.piece.size = static_cast<std::uint32_t>(c.bytes.size());
    image.pieces.push_back(c.piece);
  }
  return image;
}

Image ReadImage(const std::vector<std::uint8_t>& bytes, const std::string& name,
                std::uint32_t binaryAddress, const Limits& limits) {
  switch (DetectFormat(bytes, name)) {
    case Format::kIntelHex:
      return Assemble(Format::kIntelHex, ReadIntelHex(bytes, name), name, limits, true);
    case Format::kElf:
      return Assemble(Format::kElf, ReadElf(bytes, name), name, limits, true);
    case Format::kBinary:
      break;
  }
  return ReadBinary(bytes, name, binaryAddress, limits);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::error_code error;
  // The error_code form does not throw; a path that does not exist yields false and is reported by
  // the open below.
  if (std::filesystem::is_directory(path, error)) {
    throw Unreadable("cannot read " + path + ": it is a directory");
  }
  // Cleared so that a value left by some earlier call is not given as the reason.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int reason = errno;
    throw Unreadable("cannot read " + path + ": " +
                     (reason != 0 ? std::strerror(reason) : "it does not open"));
  }
  std::vector<std::uint8_t> bytes;
  char chunk[65536];
  // The last, shorter read fails but still delivers bytes, hence the gcount test. A file of 70000
  // bytes comes as 65536, then 4464, then 0, which ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    // Tested after each block, so reading stops at most one block past the limit.
    if (bytes.size() > kLargestFile) {
      throw Invalid(path + ": the file is larger than " + std::to_string(kLargestFile >> 20) +
                    " MB, no image of a 256 KB part");
    }
  }
  // Tells a real read error from the end of the file, which also ends the loop.
  if (file.bad()) throw Unreadable("cannot read " + path + ": read error");
  return bytes;
}

Image ReadImageFile(const std::string& path, std::uint32_t binaryAddress, const Limits& limits) {
  return ReadImage(ReadFileBytes(path), path, binaryAddress, limits);
}

std::string StartProblem(const Image& image) {
  if (image.address != kApplicationStart) {
    return "the image is for " + Hex32(image.address) + ", but the boot loader starts only an " +
           "application at " + Hex32(kApplicationStart);
  }
  if (image.bytes.size() < 8) {
    return "the image of " + std::to_string(image.bytes.size()) +
           " bytes is too short for the stack pointer and reset vector words the boot loader "
           "starts it with";
  }
  const std::uint32_t stack = WordAt(image.bytes, 0);
  const std::uint32_t reset = WordAt(image.bytes, 4);
  const std::string words =
      " (stack pointer " + Hex32(stack) + ", reset vector " + Hex32(reset) + ")";
  // An erased word would fail the mask below as well; testing it first gives the clearer message.
  if (stack == 0xFFFFFFFFu) return "the stack pointer word is erased" + words;
  // Compares the top 12 bits: 0x20008000 passes, 0x20100000 does not.
  if ((stack & 0xFFF00000u) != 0x20000000u) {
    return "the stack pointer word does not point into SRAM" + words;
  }
  if (reset == 0xFFFFFFFFu) return "the reset vector word is erased" + words;
  // One mask tests the range and the Thumb bit together: 0x00001235 leaves 1 and passes,
  // 0x00001234 leaves 0, and 0x00100001 keeps its high bit. An even address out of range is
  // reported as even.
  if ((reset & 0xFFF00001u) != 0x00000001u) {
    return (reset & 1u) == 0 ? "the reset vector is even, not a Thumb address" + words
                             : "the reset vector points beyond the flash" + words;
  }
  return "";
}

}  // namespace imagefile

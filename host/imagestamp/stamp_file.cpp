#include "stamp_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace imagestamp {
namespace {

using imagefile::Format;
using imagefile::Image;
using imagefile::Piece;

// Where a flash address sits in the file, or nullptr when it is in a gap.
const Piece* PieceHolding(const Image& image, std::uint32_t address) {
  for (const Piece& piece : image.pieces) {
    // The first comparison keeps the subtraction from wrapping, and subtracting avoids an overflow
    // of address plus size. A piece of 16 bytes at 0x1000 holds 0x1000 to 0x100F.
    if (address >= piece.address && address - piece.address < piece.size) return &piece;
  }
  return nullptr;
}

int DigitValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Anything that is no hex digit counts as 0 and is not reported, so callers must pass digits.
  return 0;
}

std::uint8_t ByteAt(const std::vector<std::uint8_t>& text, std::size_t at) {
  return static_cast<std::uint8_t>(DigitValue(text[at]) * 16 + DigitValue(text[at + 1]));
}

void PutByte(std::vector<std::uint8_t>& text, std::size_t at, std::uint8_t value, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  text[at] = static_cast<std::uint8_t>(digits[value >> 4]);
  text[at + 1] = static_cast<std::uint8_t>(digits[value & 0xF]);
}

// Rewrites the data record whose ':' is at `colon` with new data bytes and
// its checksum, in the case of its digits. The record keeps its length.
void RewriteRecord(std::vector<std::uint8_t>& text, std::size_t colon,
                   const std::map<std::uint32_t, std::uint8_t>& bytes, const Piece& piece) {
  const std::size_t count = ByteAt(text, colon + 1);
  // One past the checksum. Besides the data there are five bytes: the count, two of address, the
  // type and the checksum. With 16 data bytes that makes 1 + 2 * 21 = 43 characters from the
  // colon.
  const std::size_t end = colon + 1 + 2 * (count + 5);
  // One lower-case letter makes the new digits lower case; a record without letters gets upper
  // case.
  const bool lower = std::any_of(text.begin() + static_cast<std::ptrdiff_t>(colon),
                                 text.begin() + static_cast<std::ptrdiff_t>(end),
                                 [](std::uint8_t c) { return c >= 'a' && c <= 'f'; });
  // Skips the colon and the eight digits of count, address and type.
  const std::size_t data = colon + 9;
  for (const auto& [address, value] : bytes) {
    PutByte(text, data + 2 * (address - piece.address), value, lower);
  }
  unsigned sum = 0;
  // Runs after the new data is in place and stops short of the old checksum.
  for (std::size_t at = colon + 1; at < end - 2; at += 2) sum += ByteAt(text, at);
  // Makes all bytes of the record add up to 0 modulo 256: a sum of 0xF0 gives 0x10, and a sum
  // ending in 00 gives 0x100, cut to 0x00.
  PutByte(text, end - 2, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)), lower);
}

void WriteInPlace(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // A new file beside the old one, then renamed over it: a failed write
  // leaves the old file whole.
  const std::string temporary = path + ".stamping";
  {
    // Cleared so that an older error is not given as the reason for a failure here.
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      // Brings a failure of buffered output to light before the test below; the destructor would
      // swallow it. The enclosing block then closes the file before it is renamed.
      out.flush();
    }
    if (!out) {
      // Saved first, because the removal may change errno.
      const int reason = errno;
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw FileError("cannot write " + temporary + ": " +
                      (reason != 0 ? std::strerror(reason) : "write error"));
    }
  }
  std::error_code error;
  const std::filesystem::perms mode = std::filesystem::status(path, error).permissions();
  // The new file would otherwise have default permissions. Failing to copy them does not stop the
  // replacement, as rename sets `error` afresh.
  if (!error) std::filesystem::permissions(temporary, mode, error);
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw FileError("cannot replace " + path + ": " + error.message());
  }
}

}  // namespace

std::vector<std::uint8_t> PatchedFile(const std::vector<std::uint8_t>& file, const Image& image,
                                      const std::vector<std::uint8_t>& stamped) {
  if (image.format == Format::kBinary) {
    // The padding up to a whole word is not the file's: it stays out.
    for (std::size_t i = file.size(); i < stamped.size(); ++i) {
      if (stamped[i] != image.bytes[i]) {
        throw StampError("the byte at " + imagefile::Hex32(image.address + static_cast<std::uint32_t>(i)) +
                         " lies past the end of the file, so it cannot be set there");
      }
    }
    return std::vector<std::uint8_t>(stamped.begin(), stamped.begin() + static_cast<std::ptrdiff_t>(file.size()));
  }

  // Changed bytes by the piece that holds them.
  std::map<const Piece*, std::map<std::uint32_t, std::uint8_t>> changes;
  for (std::size_t i = 0; i < stamped.size(); ++i) {
    if (stamped[i] == image.bytes[i]) continue;
    const std::uint32_t address = image.address + static_cast<std::uint32_t>(i);
    const Piece* piece = PieceHolding(image, address);
    if (piece == nullptr) {
      throw StampError("the byte at " + imagefile::Hex32(address) +
                       " lies in a gap the file holds no bytes for, so it cannot be set there");
    }
    changes[piece][address] = stamped[i];
  }

  std::vector<std::uint8_t> patched(file);
  for (const auto& [piece, bytes] : changes) {
    if (image.format == Format::kElf) {
      for (const auto& [address, value] : bytes) {
        patched[piece->fileOffset + (address - piece->address)] = value;
      }
    } else {
      RewriteRecord(patched, piece->fileOffset, bytes, *piece);
    }
  }
  return patched;
}

StampOutcome StampFile(const std::string& path, std::optional<std::uint8_t> selectCode) {
  const std::vector<std::uint8_t> file = imagefile::ReadFileBytes(path);
  // Anywhere in flash: stamping concerns the image alone.
  const Image image = imagefile::ReadImage(file, path, imagefile::kApplicationStart,
                                           imagefile::Limits{0, imagefile::kFlashEnd});
  std::vector<std::uint8_t> stamped(image.bytes);
  StampOutcome outcome;
  outcome.format = image.format;
  const CrcCheck before = CheckImageCrc(image.bytes);
  if (before.result == CrcResult::kBadLength || before.result == CrcResult::kBadCrc) {
    outcome.replaced = before;
  }
  try {
    if (selectCode) {
      SetSelectCode(stamped, *selectCode);
      outcome.selectCode = selectCode;
    }
    outcome.stamp = StampImage(stamped);
  } catch (const StampError& error) {
    throw StampError(path + ": " + error.what());
  }
  outcome.changed = stamped != image.bytes;
  if (!outcome.changed) return outcome;
  std::vector<std::uint8_t> patched;
  try {
    patched = PatchedFile(file, image, stamped);
  } catch (const StampError& error) {
    throw StampError(path + ": " + error.what());
  }
  WriteInPlace(path, patched);
  return outcome;
}

}  // namespace imagestamp

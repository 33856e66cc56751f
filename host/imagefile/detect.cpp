/*
 * Decides how a file is to be read from its first bytes, and uses its name only to object when the
 * extension promises something else. The formats with a recognisable start are tried first; raw
 * binary has no mark of its own, so it is what remains when nothing else matched. The result is
 * either a format to read or an Invalid that says what the file seems to be.
 */
#include <algorithm>
#include <cctype>

#include "image.h"

namespace imagefile {
namespace {

std::string LowerExtension(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.find_last_of('.');
  // A dot before the last separator belongs to a directory: "build.d/image" has no extension,
  // while "out/App.HEX" gives ".hex".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = name.substr(dot);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char may hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool IsHexDigit(std::uint8_t c) { return std::isxdigit(c) != 0; }

// Skips a UTF-8 byte order mark and white space before the first record.
std::size_t FirstContent(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) at = 3;
  while (at < bytes.size() &&
         (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) {
    ++at;
  }
  // Equals bytes.size() for an empty or blank file and is never larger, so the callers can
  // subtract it from the size without wrapping.
  return at;
}

// A colon and at least the ten digits of the shortest record. A raw image
// cannot start so: its stack pointer word has 0x00 to 0x0F in byte 2.
bool LooksLikeIntelHex(const std::vector<std::uint8_t>& bytes) {
  const std::size_t at = FirstContent(bytes);
  if (at >= bytes.size() || bytes[at] != ':') return false;
  // Eleven characters are the colon and ten digits, as in the end record ":00000001FF".
  if (bytes.size() - at < 11) return false;
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                     bytes.begin() + static_cast<std::ptrdiff_t>(at) + 11, IsHexDigit);
}

bool LooksLikeElf(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
         bytes[3] == 'F';
}

bool LooksLikeSRecord(const std::vector<std::uint8_t>& bytes) {
  const std::size_t at = FirstContent(bytes);
  // The letter, a type digit and the first two hex digits after it, as in "S113"; the size test
  // comes first because the rest index up to at + 3.
  return bytes.size() - at >= 4 && bytes[at] == 'S' && bytes[at + 1] >= '0' &&
         bytes[at + 1] <= '9' && IsHexDigit(bytes[at + 2]) && IsHexDigit(bytes[at + 3]);
}

// Printable text and white space only, over the first bytes. An image
// never is: its reset vector word has 0x00 in its top byte.
bool LooksLikeText(const std::vector<std::uint8_t>& bytes) {
  const std::size_t count = std::min<std::size_t>(bytes.size(), 64);
  // An empty file is not called text. It goes on as raw binary, and ReadBinary refuses it with a
  // message of its own.
  if (count == 0) return false;
  return std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count),
                     [](std::uint8_t c) {
                       return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n';
                     });
}

}  // namespace

Format DetectFormat(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const std::string extension = LowerExtension(name);
  const bool namedHex = extension == ".hex" || extension == ".ihx" || extension == ".ihex";
  const bool namedElf = extension == ".elf" || extension == ".axf" || extension == ".out";

  // Content comes before the name, so HEX records in a file called app.bin are still read as Intel
  // HEX.
  if (LooksLikeElf(bytes)) {
    if (namedHex) throw Invalid(name + ": named like an Intel HEX file, but it is an ELF file");
    return Format::kElf;
  }
  if (LooksLikeIntelHex(bytes)) {
    if (namedElf) throw Invalid(name + ": named like an ELF file, but it is an Intel HEX file");
    return Format::kIntelHex;
  }
  if (namedHex) {
    throw Invalid(name + ": named like an Intel HEX file, but it does not start with a "
                         "':' record (offset 0)");
  }
  if (namedElf) {
    throw Invalid(name + ": named like an ELF file, but it does not start with the ELF magic "
                         "bytes 7F 45 4C 46 (offset 0)");
  }
  // Must come before the text test, which an S-record file would also pass, with a less helpful
  // message.
  if (LooksLikeSRecord(bytes)) {
    throw Invalid(name + ": an S-record file, a format not read here; give the image as a raw "
                         "binary, Intel HEX or ELF file");
  }
  if (LooksLikeText(bytes)) {
    throw Invalid(name + ": a text file of no format recognised here (raw binary, Intel HEX "
                         "or ELF)");
  }
  return Format::kBinary;
}

}  // namespace imagefile

// Intel HEX: one record a line, ':' then byte count, 16-bit address, type,
// data and a checksum that makes all the record's bytes sum to zero.
// Types: 00 data, 01 end of file, 02 extended segment address (base =
// value * 16), 04 extended linear address (base = value << 16), and 03/05,
// start addresses, which say nothing about flash and are skipped.
#include <cstdio>

#include "readers.h"

namespace imagefile {
namespace {

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegment = 0x02,
  kStartSegment = 0x03,
  kExtendedLinear = 0x04,
  kStartLinear = 0x05,
};

// Gives -1 for anything that is no hex digit, which the caller must test before combining two
// digits. Upper and lower case may be mixed.
int DigitValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }

class HexReader {
 public:
  HexReader(const std::vector<std::uint8_t>& file, const std::string& name)
      : file_(file), name_(name) {}

  std::vector<Chunk> read() {
    std::size_t at = 0;
    // A UTF-8 byte order mark ahead of the first record is stepped over, since the first character
    // of a record must be ':'.
    if (file_.size() >= 3 && file_[0] == 0xEF && file_[1] == 0xBB && file_[2] == 0xBF) at = 3;
    bool ended = false;
    for (std::size_t lineNumber = 1; at < file_.size(); ++lineNumber) {
      std::size_t end = at;
      while (end < file_.size() && file_[end] != '\n') ++end;
      std::size_t first = at;
      std::size_t last = end;
      while (first < last && IsBlank(file_[first])) ++first;
      while (last > first && IsBlank(file_[last - 1])) --last;
      // Blank lines are skipped but still counted, so the numbers in error messages match a text
      // editor. They are also the one thing allowed after the end-of-file record.
      if (first < last) {
        if (ended) fail(lineNumber, "text after the end-of-file record");
        ended = record(lineNumber, first, last);
      }
      // When the last line has no '\n', end equals the file size and this goes one past it, which
      // also ends the loop.
      at = end + 1;
    }
    if (!ended) {
      throw Invalid(name_ + ": no end-of-file record (type 01); the file may be cut short");
    }
    // This empties the reader, so read() serves for one call per object.
    return std::move(chunks_);
  }

 private:
  [[noreturn]] void fail(std::size_t line, const std::string& what) const {
    throw Invalid(name_ + " line " + std::to_string(line) + ": " + what);
  }

  // One record in file_[first, last); true for the end-of-file record.
  bool record(std::size_t line, std::size_t first, std::size_t last) {
    if (file_[first] != ':') fail(line, "a record must start with ':'");
    const std::size_t digits = last - first - 1;
    // An even count is also what keeps file_[i + 1] inside the line in the loop below.
    if (digits % 2 != 0) fail(line, "an odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = first + 1; i < last; i += 2) {
      const int high = DigitValue(file_[i]);
      const int low = DigitValue(file_[i + 1]);
      if (high < 0 || low < 0) {
        // Columns count from the ':' as column 1, without any blanks before it: a bad first digit
        // (i = first + 1) is column 2.
        fail(line, "not a hex digit at column " + std::to_string(i - first + (high < 0 ? 1 : 2)));
      }
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // Five bytes are the count, two of address, the type and the checksum. This test must precede
    // the subtraction of 5 below, which is unsigned.
    if (bytes.size() < 5) fail(line, "too short for a record");
    const std::size_t count = bytes[0];
    if (bytes.size() != count + 5) {
      fail(line, "the byte count says " + std::to_string(count) + " data bytes, the record holds " +
                     std::to_string(bytes.size() - 5));
    }
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    if ((sum & 0xFF) != 0) {
      char text[96];
      // Taking the checksum out of the sum and negating leaves the right one. For 01 00 00 00 AA
      // with checksum 00 the sum is 0xAB, and 0x00 - 0xAB gives 0x55.
      const unsigned expected = (bytes.back() - sum) & 0xFF;
      std::snprintf(text, sizeof text, "checksum 0x%02X is wrong, the record's bytes need 0x%02X",
                    static_cast<unsigned>(bytes.back()), expected);
      fail(line, text);
    }
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
    const std::uint8_t type = bytes[3];
    const std::uint8_t* data = bytes.data() + 4;

    switch (type) {
      case kData: {
        Chunk chunk;
        chunk.piece.address = base_ + offset;
        chunk.piece.fileOffset = first;
        chunk.piece.line = line;
        chunk.bytes.assign(data, data + count);
        chunk.where = "line " + std::to_string(line);
        // The 32-bit address above can wrap, so the end is worked out again in 64 bits before the
        // chunk is stored. With base 0xFFFF0000 and offset 0xFFFF, one byte just fits and two are
        // refused.
        if (static_cast<std::uint64_t>(base_) + offset + count > 0x100000000ull) {
          fail(line, "the record runs past the 4 GB address space");
        }
        chunks_.push_back(std::move(chunk));
        return false;
      }
      case kEndOfFile:
        if (count != 0) fail(line, "an end-of-file record carries no data");
        return true;
      case kExtendedSegment:
        if (count != 2) fail(line, "an extended segment address record carries 2 bytes");
        // The new base replaces the old one, whichever type set it, and holds for the data records
        // that follow. A value of 0x1000 gives 0x10000.
        base_ = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) << 4;
        return false;
      case kExtendedLinear:
        if (count != 2) fail(line, "an extended linear address record carries 2 bytes");
        // A value of 0x0800 gives 0x08000000.
        base_ = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) << 16;
        return false;
      case kStartSegment:
      case kStartLinear:
        if (count != 4) fail(line, "a start address record carries 4 bytes");
        return false;
      default: {
        char text[48];
        std::snprintf(text, sizeof text, "unknown record type %02X", static_cast<unsigned>(type));
        fail(line, text);
      }
    }
  }

  // Both references are borrowed, so the caller's file and name must outlive the reader.
  const std::vector<std::uint8_t>& file_;
  const std::string& name_;
  // Until a type 02 or 04 record comes, the 16-bit address of a data record is the whole address.
  std::uint32_t base_ = 0;
  std::vector<Chunk> chunks_;
};

}  // namespace

std::vector<Chunk> ReadIntelHex(const std::vector<std::uint8_t>& file, const std::string& name) {
  return HexReader(file, name).read();
}

}  // namespace imagefile

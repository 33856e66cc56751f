// An ELF file as the ROM tests read it: the bytes of its loadable segments
// by address and its function symbols by their plain names.
#ifndef TESTS_ROM_ELF_SYMBOLS_H
#define TESTS_ROM_ELF_SYMBOLS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace romtest {

struct Segment {
  std::uint32_t address;
  std::uint32_t memorySize;
  std::vector<std::uint8_t> bytes;  // the file's bytes of the segment
};

class ElfSymbols {
 public:
  // Throws std::runtime_error (imagefile's errors) naming the file and the
  // problem.
  explicit ElfSymbols(const std::string& path);

  const std::vector<Segment>& segments() const { return segments_; }
  // The 32-bit little-endian word at an address inside a segment's file bytes.
  std::optional<std::uint32_t> word(std::uint32_t address) const;
  // The halfword likewise.
  std::optional<std::uint16_t> halfword(std::uint32_t address) const;
  // The demangled name of the function that starts at an address (Thumb bit
  // ignored), without its parameter list; empty if there is none.
  std::string functionAt(std::uint32_t address) const;

 private:
  std::vector<Segment> segments_;
  std::map<std::uint32_t, std::string> functions_;
};

}  // namespace romtest

#endif  // TESTS_ROM_ELF_SYMBOLS_H

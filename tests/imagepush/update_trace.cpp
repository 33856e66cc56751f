/*
 * Picks the frames of one identifier out of candump text and checks with gtest expectations that a
 * trace shows one whole update. ExpectUpdateTrace calls FramesOf for each identifier it checks and
 * compares hex text, so the expected numbers and image bytes go through HexBytes first.
 */
#include "update_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace imagepush_test {
namespace {

std::string HexBytes(const std::string& bytes) {
  std::string text;
  // As a signed char, 0xF0 would reach %02X as FFFFFFF0 and be cut to FF in the cell.
  for (unsigned char b : bytes) {
    char cell[3];
    std::snprintf(cell, sizeof cell, "%02X", b);
    text += cell;
  }
  return text;
}

std::string LittleEndian(std::uint32_t value) {
  return HexBytes({static_cast<char>(value), static_cast<char>(value >> 8),
                   static_cast<char>(value >> 16), static_cast<char>(value >> 24)});
}

}  // namespace

std::vector<std::string> FramesOf(const std::string& trace, const std::string& id) {
  std::vector<std::string> frames;
  std::istringstream lines(trace);
  // The space before can0 and the # after the identifier make it match whole, not as the tail of a
  // longer one.
  const std::string key = " can0 " + id + "#";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(key);
    if (at != std::string::npos) frames.push_back(line.substr(at + key.size()));
  }
  return frames;
}

std::vector<std::string> ExpectUpdateTrace(const std::string& trace, const std::string& image) {
  const std::vector<std::string> selects = FramesOf(trace, "1F028000");
  EXPECT_FALSE(selects.empty());
  for (const std::string& select : selects) EXPECT_EQ(select, "02");
  // The one-element vector also demands exactly one download frame; for a 64-byte image it reads
  // 0010000040000000.
  EXPECT_EQ(FramesOf(trace, "1F020040"),
            std::vector<std::string>{LittleEndian(0x1000) + LittleEndian(static_cast<std::uint32_t>(image.size()))});
  std::string data;
  for (const std::string& frame : FramesOf(trace, "1F020080")) data += frame;
  EXPECT_EQ(data, HexBytes(image));
  EXPECT_EQ(FramesOf(trace, "1F0200C0").size(), 1u);
  const std::vector<std::string> acks = FramesOf(trace, "1F020100");
  for (const std::string& ack : acks) EXPECT_EQ(ack.substr(0, 2), "00") << ack;
  return acks;
}

}  // namespace imagepush_test

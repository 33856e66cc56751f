/*
 * Renders bytes as hex and normalises line endings for test comparisons.
 */
#include "byte_text.h"

#include <cstdio>

namespace test_support {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", b);
    text += cell;
  }
  return text.empty() ? "(nothing)" : text;
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string result;
  // Only a carriage return directly before a newline goes: "a\r\r\n" becomes "a\r\n", and a lone
  // one stays.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

}  // namespace test_support

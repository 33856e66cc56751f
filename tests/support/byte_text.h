// Bytes and tool output in the forms the tests compare and print.
#ifndef TESTS_SUPPORT_BYTE_TEXT_H
#define TESTS_SUPPORT_BYTE_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// "03 20 20 ", each byte in two hex digits and a space; "(nothing)" for
// none, so that an empty side stands out in a failure message.
std::string Hex(const std::vector<std::uint8_t>& bytes);

// The text with each "\r\n" as "\n", as a Windows program's C runtime
// would not have written it.
std::string WithoutCarriageReturns(const std::string& text);

}  // namespace test_support

#endif  // TESTS_SUPPORT_BYTE_TEXT_H

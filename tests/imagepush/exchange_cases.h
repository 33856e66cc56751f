// Runs of imagepush against the fake adapter, and runs that end before the
// line is used, described once and checked against each build of the tool
// (the host build and the Windows build under Wine).
#ifndef TESTS_IMAGEPUSH_EXCHANGE_CASES_H
#define TESTS_IMAGEPUSH_EXCHANGE_CASES_H

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "byte_text.h"
#include "child_process.h"
#include "fake_adapter.h"

namespace imagepush_test {

using test_support::Hex;
Bytes Cat(std::initializer_list<Bytes> parts);

// An application image for 0x1000 that the tool sends: its vector words
// pass the boot loader's check and its CRC header (at word 2) is stamped.
Bytes TestImage(std::size_t size);

// A send-data packet of image[from, from + count), its checksum summed here
// rather than by the tool's code.
Bytes DataPacket(const Bytes& image, std::size_t from, std::size_t count);

// The whole line of a good update of a 1000-byte image at 0x1000.
struct GoodExchange {
  Bytes image;
  Bytes fromPc;
  Bytes toPc;
  std::vector<std::string> progressLines;  // the standard output after the port line
  std::string summaryStart;                // the last line, up to its time and rate
};
GoodExchange GoodExchangeOf1000Bytes();

// One adapter (or node) that behaves in some way at one point of the
// exchange of a 24-byte image.
struct FaultCase {
  std::string name;
  FakeAdapter::Script script;
  int exitCode;
  std::string message;  // in the tool's output (stderr on failure, stdout otherwise)
  Bytes commands;       // the command byte of every packet the PC wrote
  Bytes replyAnswers;   // the PC's answers to status replies
  std::vector<std::string> options = {};  // before PORT and IMAGE
  FakeAdapter::Node node = {};
};
std::ostream& operator<<(std::ostream& out, const FaultCase& c);
std::vector<FaultCase> FaultCases();
// The image the fault cases send.
Bytes FaultCaseImage();

// Checks a finished run of a fault case (output with "\n" line ends).
void CheckFaultRun(const FaultCase& c, const test_support::ChildResult& result,
                   const FakeAdapter::Transcript& line);

// A run that ends before anything goes on the line: the command line or
// the image file is refused.
struct RefusedCase {
  std::string name;
  std::string fileName;  // the image file written for the case ("" for none)
  Bytes file;
  std::vector<std::string> args;  // "{port}" and "{image}" stand for the port and the file
  int exitCode;
  std::string message;  // in the standard error
};
std::ostream& operator<<(std::ostream& out, const RefusedCase& c);
std::vector<RefusedCase> RefusedCases();

// The same image as a raw binary, an Intel HEX file and an ELF file of two
// segments with a gap (0xFF in the image), by file name.
std::vector<std::pair<std::string, Bytes>> ImageInEachFormat(const Bytes& image);

}  // namespace imagepush_test

#endif  // TESTS_IMAGEPUSH_EXCHANGE_CASES_H

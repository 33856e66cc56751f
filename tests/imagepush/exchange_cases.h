// Runs of imagepush against the fake adapter, described once and checked
// against each build of the tool (the host build and the Windows build
// under Wine).
#ifndef TESTS_IMAGEPUSH_EXCHANGE_CASES_H
#define TESTS_IMAGEPUSH_EXCHANGE_CASES_H

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "fake_adapter.h"
#include "processes.h"

namespace imagepush_test {

std::string Hex(const Bytes& bytes);
Bytes Cat(std::initializer_list<Bytes> parts);

// Image bytes of a fixed pseudo-random run, so checksums wrap.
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
};
GoodExchange GoodExchangeOf1000Bytes();

// One adapter that misbehaves at one point of the exchange of an 8-byte image.
struct FaultCase {
  std::string name;
  FakeAdapter::Script script;
  int exitCode;
  std::string message;  // in the tool's output (stderr on failure, stdout otherwise)
  Bytes commands;       // the command byte of every packet the PC wrote
  Bytes replyAnswers;   // the PC's answers to status replies
};
std::ostream& operator<<(std::ostream& out, const FaultCase& c);
std::vector<FaultCase> FaultCases();

// Checks a finished run of a fault case (output with "\n" line ends).
void CheckFaultRun(const FaultCase& c, const RunResult& result,
                   const FakeAdapter::Transcript& line);

}  // namespace imagepush_test

#endif  // TESTS_IMAGEPUSH_EXCHANGE_CASES_H

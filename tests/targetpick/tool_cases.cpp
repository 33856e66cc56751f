#include "tool_cases.h"

#include <gtest/gtest.h>

#include <iostream>

#include "byte_text.h"
#include "child_process.h"

namespace targetpick_test {

using test_support::ChildResult;
using test_support::Clock;
using test_support::Hex;
using test_support::RunChild;
using test_support::WithoutCarriageReturns;

namespace {

// The peer must answer within the tool's 100 ms read window. On a loaded
// machine the peer thread can miss it; a run whose packet arrived but whose
// answer was not seen in time is repeated, so only a tool that fails every
// time fails the test (as one with a shorter window fails every delayed
// answer).
constexpr int kAttempts = 3;

// Runs slower than this are reported, to tell a slow machine from a stuck tool.
constexpr std::chrono::seconds kSlowRun{5};

// Copies the text piece by piece and goes on searching behind each marker, so inserted port names
// are never searched themselves. In "Opened serial port {port} successfully" the marker is at 19:
// the 19 characters before it are copied, the port is added, and the search resumes at 25.
std::string Substitute(const std::string& text, const std::string& port) {
  std::string result;
  const std::string key = "{port}";
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(key, from)) != std::string::npos; from = at + key.size()) {
    result.append(text, from, at - from).append(port);
  }
  return result.append(text, from, std::string::npos);
}

// Ends without a newline. `data` brings a space after each byte, as in "0x02 ", and is empty when
// there are no data bytes.
std::string SentLine(const std::string& id, const std::string& data) {
  return "Sent ID: 0x" + id + " Data: " + data;
}

// The newline in front ends the line that SentLine leaves open.
const std::string kReceivedCC = "\nReceived: 0xCC \n";
const std::string kNoAnswer = "\nNo acknowledgment received\n";

// An argument of ten thousand characters.
std::string Long(char c) { return std::string(10000, c); }

}  // namespace

std::string StartLine() { return "Program to select CAN ID for download, Version 1.00\n"; }

// Compared in full after a wrong argument count, but only as the beginning of the --help output.
std::string UsageLines() {
  return "  targetpick COMnn 0xXXXXXXXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX 0xXX }\n"
         "     nn = COM port number (1 - 99)\n"
         "     0xXXXXXXXX = The CAN arbitration ID of the command to switch to bootloader\n"
         "     0xXX = 0 to 8 hex bytes that are sent to identify which device is selected\n";
}

std::string OpenedLine(const std::string& port) {
  return "Opened serial port " + port + " successfully\n";
}

// Carriage returns are removed only for a build declared to write them, so one that turns up in
// another build's output still fails the case.
std::string LinesAsWritten(const ToolBuild& build, const std::string& output) {
  return build.crlfLineEnds ? WithoutCarriageReturns(output) : output;
}

// googletest prints a test parameter through this operator; without it a failure would show the
// struct as raw bytes.
std::ostream& operator<<(std::ostream& out, const ToolCase& toolCase) {
  return out << toolCase.name;
}

std::vector<ToolCase> SharedToolCases() {
  const std::string opened = StartLine() + OpenedLine("{port}");
  const std::vector<std::uint8_t> example{0x08, 0xC9, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x02};
  const std::string exampleSent = opened + SentLine("1F028000", "0x02 ");

  return {
      // The packet and the answer.
      {"WorkedExample", {"{port}", "0x1F028000", "0x02"}, 0xCC, std::nullopt, 0,
       exampleSent + kReceivedCC, example},
      {"NakAnswerStillExitsZero", {"{port}", "0x1F028000", "0x02"}, 0x33, std::nullopt, 0,
       exampleSent + "\nReceived: 0x33 \n", example},
      // Something other than the adapter answered: a port that echoes.
      {"EchoedAnswerIsNamedOnStandardError", {"{port}", "0x1F028000", "0x02"}, 0x08,
       std::nullopt, 0, exampleSent + "\nReceived: 0x08 \n", example,
       std::chrono::milliseconds(0), "0x08 is neither the adapter's ACK (0xCC) nor its NAK (0x33)"},
      // Verbose: the standard output stays as it is; the packet, the answer
      // and (twice) the timed steps go to standard error.
      {"VerboseTellsThePacketAndTheAnswer", {"-v", "{port}", "0x1F028000", "0x02"}, 0xCC,
       std::nullopt, 0, exampleSent + kReceivedCC, example, std::chrono::milliseconds(0),
       "targetpick: packet 08 C9 26 1F 02 80 00 02: the adapter is to send 1F028000#02\n"
       "targetpick: answer CC: ACK, the adapter took the packet\n",
       " ms  "},
      {"VeryVerboseTimesTheReadAnswer", {"{port}", "0x1F028000", "-vv", "0x02"}, 0x33,
       std::nullopt, 0, exampleSent + "\nReceived: 0x33 \n", example,
       std::chrono::milliseconds(0), " ms  read 33\ntargetpick: answer 33: NAK"},
      {"VerboseTwiceTimesTheWrittenPacket",
       {"--verbose", "{port}", "0x1F028000", "0x02", "--verbose"}, 0xCC, std::nullopt, 0,
       exampleSent + kReceivedCC, example, std::chrono::milliseconds(0),
       " ms  wrote 08 C9 26 1F 02 80 00 02\n"},
      {"NoDataBytes", {"{port}", "0x1F028000"}, 0xCC, std::nullopt, 0,
       opened + SentLine("1F028000", "") + kReceivedCC,
       {0x07, 0xC7, 0x26, 0x1F, 0x02, 0x80, 0x00}},
      {"EightDataBytes",
       {"{port}", "0x12345678", "0x01", "0x02", "0x03", "0x04", "0x05", "0x06", "0x07", "0x08"},
       0xCC, std::nullopt, 0,
       opened + SentLine("12345678", "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 ") + kReceivedCC,
       {0x0F, 0x5E, 0x26, 0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"SelfUpdateRequest", {"{port}", "0xFFFFFFFF", "0x00"}, 0xCC, std::nullopt, 0,
       opened + SentLine("FFFFFFFF", "0x00 ") + kReceivedCC,
       {0x08, 0x22, 0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"HexWithoutPrefixAndHighDataByte", {"{port}", "1f028000", "80"}, 0xCC, std::nullopt, 0,
       opened + SentLine("1F028000", "0x80 ") + kReceivedCC,
       {0x08, 0x47, 0x26, 0x1F, 0x02, 0x80, 0x00, 0x80}},
      {"LeadingZerosDoNotOverflow", {"{port}", "0x1F028000", Long('0') + "2"}, 0xCC,
       std::nullopt, 0, exampleSent + kReceivedCC, example},
      {"SilentPeer", {"{port}", "0x1F028000", "0x02"}, std::nullopt, std::nullopt, 7,
       exampleSent + kNoAnswer, example},
      {"EarlierInputIsPurged", {"{port}", "0x1F028000", "0x02"}, 0xCC, 0x5A, 0,
       exampleSent + kReceivedCC, example},
      // A USB serial converter passes bytes on when its latency timer runs out.
      {"AnswerHeldBackLikeByAUsbConverter", {"{port}", "0x1F028000", "0x02"}, 0xCC,
       std::nullopt, 0, exampleSent + kReceivedCC, example, std::chrono::milliseconds(40)},
      {"LargestExtendedIdentifier", {"{port}", "0x1FFFFFFF"}, 0xCC, std::nullopt, 0,
       opened + SentLine("1FFFFFFF", "") + kReceivedCC, {0x07, 0x42, 0x26, 0x1F, 0xFF, 0xFF, 0xFF}},

      // Argument count: nothing is opened.
      {"NoArguments", {}, std::nullopt, std::nullopt, 1,
       StartLine() + "Wrong number of arguments! 1\n" + UsageLines(), {}},
      {"PortAlone", {"{port}"}, std::nullopt, std::nullopt, 1,
       StartLine() + "Wrong number of arguments! 2\n" + UsageLines(), {}},
      {"NineDataBytes",
       {"{port}", "0x1F028000", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, std::nullopt,
       std::nullopt, 1, StartLine() + "Wrong number of arguments! 12\n" + UsageLines(), {}},

      // Port argument.
      {"LowerCasePort", {"com3", "0x1F028000", "0x02"}, std::nullopt, std::nullopt, 2,
       StartLine() + "First argument not a valid COM port: com3\n", {}},
      {"LongNonPortArgument", {Long('x'), "0x1F028000"}, std::nullopt, std::nullopt, 2,
       StartLine() + "First argument not a valid COM port: " + Long('x') + "\n", {}},
      {"PortThatDoesNotExist", {"COM77", "0x1F028000"}, std::nullopt, std::nullopt, 3,
       StartLine() + "Error opening serial port COM77\n", {}, std::chrono::milliseconds(0),
       "check the port name"},
      {"PortNumberBeyondInt", {"COM" + Long('9'), "0x1F028000"}, std::nullopt, std::nullopt, 3,
       StartLine() + "Error opening serial port COM" + Long('9') + "\n", {}},

      // Identifier and data: the port is open, nothing is written.
      {"IdentifierNotHex", {"{port}", "zz", "0x02"}, std::nullopt, std::nullopt, 4,
       opened + "Second argument not a valid hex number: zz\n", {}},
      {"IdentifierWiderThan32Bits", {"{port}", "0x100000000", "0x00"}, std::nullopt,
       std::nullopt, 4, opened + "Second argument not a valid hex number: 0x100000000\n", {}},
      {"LongIdentifier", {"{port}", Long('F')}, std::nullopt, std::nullopt, 4,
       opened + "Second argument not a valid hex number: " + Long('F') + "\n", {}},
      // Nothing the frame cannot carry goes out changed.
      {"IdentifierWiderThan29Bits", {"{port}", "0x3F028000", "0x02"}, std::nullopt, std::nullopt,
       4, opened + "Second argument not a valid hex number: 0x3F028000\n", {},
       std::chrono::milliseconds(0), "a CAN identifier has 29 bits"},
      {"IdentifierWithTrailingText", {"{port}", "1F028000zz", "0x02"}, std::nullopt, std::nullopt,
       4, opened + "Second argument not a valid hex number: 1F028000zz\n", {}},
      {"DataByteWithTrailingText", {"{port}", "0x1F028000", "0x02zz"}, std::nullopt, std::nullopt,
       5, opened + "Argument 3 is not a valid hex number: 0x02zz\n", {}},
      {"Version", {"--version"}, std::nullopt, std::nullopt, 0,
       std::string("targetpick ") + CANUP_TOOLS_VERSION + "\n", {}},
      {"FirstDataByteTooLarge", {"{port}", "0x1F028000", "0x100"}, std::nullopt, std::nullopt, 6,
       opened + "Argument 3 is greater than oxFF: 0x100\n", {}},
      {"MinusOneIsTooLarge", {"{port}", "0x1F028000", "-1"}, std::nullopt, std::nullopt, 6,
       opened + "Argument 3 is greater than oxFF: -1\n", {}},
      {"DataByteWiderThan32Bits", {"{port}", "0x1F028000", "0x1", "0x100000002"}, std::nullopt,
       std::nullopt, 6, opened + "Argument 4 is greater than oxFF: 0x100000002\n", {}},
      {"SecondDataByteNotHex", {"{port}", "0x1F028000", "0x01", "zz"}, std::nullopt,
       std::nullopt, 5, opened + "Argument 4 is not a valid hex number: zz\n", {}},
      {"LongDataByteNotHex", {"{port}", "0x1F028000", Long('z')}, std::nullopt, std::nullopt, 5,
       opened + "Argument 3 is not a valid hex number: " + Long('z') + "\n", {}},
  };
}

void CheckToolCase(const ToolBuild& build, const ToolCase& toolCase) {
  SCOPED_TRACE(build.name + " build, case " + toolCase.name);
  for (int attempt = 1;; ++attempt) {
    PtyPeer peer;
    if (toolCase.preloaded) peer.preload(*toolCase.preloaded);
    const std::string port = build.attach(peer);

    std::vector<std::string> argv = build.command;
    for (const std::string& arg : toolCase.args) argv.push_back(Substitute(arg, port));
    peer.start(toolCase.answer, toolCase.answerDelay);
    const Clock::time_point started = Clock::now();
    const ChildResult result = RunChild(argv, build.environment, build.runLimit);
    const PtyPeer::Traffic traffic = peer.finish();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(result.ended - started);
    if (took > kSlowRun) {
      std::cerr << "note: " << build.name << " " << toolCase.name << " took " << took.count()
                << " ms\n";
    }

    if (toolCase.answer && result.finished && result.exitCode == 7 && !traffic.bytes.empty() &&
        attempt < kAttempts) {
      std::cerr << "note: " << build.name << " " << toolCase.name
                << ": the answer missed the read window, attempt " << attempt << "; again\n";
      continue;
    }

    ASSERT_TRUE(result.finished)
        << "still running after "
        << std::chrono::duration_cast<std::chrono::seconds>(build.runLimit).count()
        << " s; it had written " << Hex(traffic.bytes);
    EXPECT_EQ(result.exitCode, toolCase.exitCode) << "stderr:\n" << result.err;
    EXPECT_EQ(LinesAsWritten(build, result.out), Substitute(toolCase.output, port));
    EXPECT_EQ(Hex(traffic.bytes), Hex(toolCase.written)) << "bytes on the line";
    const std::string err = LinesAsWritten(build, result.err);
    if (!toolCase.errorHas.empty()) {
      EXPECT_NE(err.find(toolCase.errorHas), std::string::npos) << result.err;
    } else if (toolCase.answer == 0xCC || toolCase.answer == 0x33) {
      EXPECT_EQ(err.find("targetpick:"), std::string::npos)
          << "an answer of the adapter, and not asked to be verbose:\n"
          << result.err;
    }
    if (!toolCase.errorLacks.empty()) {
      EXPECT_EQ(err.find(toolCase.errorLacks), std::string::npos) << result.err;
    }
    if (toolCase.exitCode == 7) {
      ASSERT_TRUE(traffic.firstByte.has_value());
      const auto waited = result.ended - *traffic.firstByte;
      EXPECT_LT(waited, build.noAnswerExitBound)
          << "from the packet to the exit: "
          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    }
    return;
  }
}

}  // namespace targetpick_test

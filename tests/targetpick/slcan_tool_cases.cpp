#include "slcan_tool_cases.h"

#include <gtest/gtest.h>

#include "child_process.h"

namespace targetpick_test {

using test_support::ChildResult;
using test_support::RunChild;

namespace {

// Searches from the start again after each replacement, so the loop ends only if the port argument
// does not itself contain {port}.
std::string Substitute(std::string text, const std::string& port) {
  const std::string key = "{port}";
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), port);
  return text;
}

// The default rate goes with the tool's own default of 125000, which reaches the adapter as S4;
// the case with --bitrate 250000 passes "250 kbit/s" and expects S5.
std::string Opened(const std::string& rate = "125 kbit/s") {
  return StartLine() + "Opened slcan adapter {port} at " + rate + " successfully\n";
}

// The leading newline ends the "Sent ID" line, which the cases leave open after the space behind
// its last data byte.
const std::string kAccepted = "\nThe adapter accepted the frame\n";

std::string AdapterUsage() {
  return "  targetpick --slcan PORT [--bitrate N] 0xXXXXXXXX 0xXX ... (0 to 8 bytes)\n"
         "  targetpick --socketcan IFACE 0xXXXXXXXX 0xXX ... (0 to 8 bytes)\n"
         "     PORT = COMnn or a device path of an slcan adapter, N = its bit rate (125000)\n"
         "     IFACE = a SocketCAN interface such as can0 (Linux)\n";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SlcanToolCase& c) { return out << c.name; }

std::vector<SlcanToolCase> SlcanToolCases() {
  canlink_test::AdapterOptions refusing;
  refusing.sendAnswer = "\a";
  canlink_test::AdapterOptions quietOnFrames;
  quietOnFrames.answerFrameCommands = 0;
  canlink_test::AdapterOptions silent;
  silent.silent = true;
  const std::vector<std::string> setUp{"C", "S4", "O"};
  auto with = [](std::vector<std::string> lines, std::initializer_list<std::string> more) {
    lines.insert(lines.end(), more);
    return lines;
  };
  return {
      {"WorkedExample", {"--slcan", "{port}", "0x1F028000", "0x02"}, {}, 0,
       Opened() + "Sent ID: 0x1F028000 Data: 0x02 " + kAccepted,
       with(setUp, {"T1F028000102", "C"})},
      {"VerboseTellsTheFrame", {"-v", "--slcan", "{port}", "0x1F028000", "0x02"}, {}, 0,
       Opened() + "Sent ID: 0x1F028000 Data: 0x02 " + kAccepted,
       with(setUp, {"T1F028000102", "C"}), "targetpick: frame 1F028000#02\n"},
      {"VeryVerboseTimesTheFrameTaken", {"--slcan", "{port}", "-vv", "0x1F028000", "0x02"}, {},
       0, Opened() + "Sent ID: 0x1F028000 Data: 0x02 " + kAccepted,
       with(setUp, {"T1F028000102", "C"}), " ms  taken 1F028000#02\n"},
      {"NoDataOtherBitRate", {"--slcan", "{port}", "--bitrate", "250000", "1f028000"}, {}, 0,
       Opened("250 kbit/s") + "Sent ID: 0x1F028000 Data: " + kAccepted,
       {"C", "S5", "O", "T1F0280000", "C"}},
      {"EightDataBytes",
       {"--slcan", "{port}", "0x12345678", "1", "2", "3", "4", "5", "6", "7", "0x80"}, {}, 0,
       Opened() + "Sent ID: 0x12345678 Data: 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x80 " + kAccepted,
       with(setUp, {"T12345678801020304050607" "80", "C"})},
      {"AdapterRefusesTheFrame", {"--slcan", "{port}", "0x1F028000", "0x02"}, refusing, 8,
       Opened() + "Tried to send ID: 0x1F028000 Data: 0x02 \nThe adapter did not accept the "
                  "frame: select frame 1F028000#02: the adapter on {port} refused the frame "
                  "1F028000#02 (BEL) on all 3 tries; is its CAN channel open and the bus "
                  "running?\n",
       with(setUp, {"T1F028000102", "T1F028000102", "T1F028000102", "C"})},
      {"AdapterDoesNotAnswerTheFrame", {"--slcan", "{port}", "0x1F028000", "0x02"}, quietOnFrames,
       7,
       Opened() + "Tried to send ID: 0x1F028000 Data: 0x02 \nThe adapter did not accept the "
                  "frame: select frame 1F028000#02: no answer from the adapter on {port} to the "
                  "frame 1F028000#02 within 2000 ms (some adapters answer only once another node "
                  "has taken the frame off the bus)\n",
       with(setUp, {"T1F028000102", "C"})},
      {"AdapterSilent", {"--slcan", "{port}", "0x1F028000", "0x02"}, silent, 3,
       StartLine() + "Error opening CAN adapter {port}\n", {"C"},
       "no answer from the adapter on {port} to the close command (C)"},
      // Nothing goes on the bus for an argument that is wrong.
      {"SelfUpdateRequestHasNoMeaningHere", {"--slcan", "{port}", "0xFFFFFFFF", "0x00"}, {}, 4,
       Opened() + "Second argument not a valid hex number: 0xFFFFFFFF\n", with(setUp, {"C"}),
       "asks the relay adapter to update itself"},
      {"IdentifierWiderThan29Bits", {"--slcan", "{port}", "0x3F028000"}, {}, 4,
       Opened() + "Second argument not a valid hex number: 0x3F028000\n", with(setUp, {"C"}),
       "a CAN identifier has 29 bits"},
      {"DataByteTooLarge", {"--slcan", "{port}", "0x1F028000", "0x100"}, {}, 6,
       Opened() + "Argument 4 is greater than oxFF: 0x100\n", with(setUp, {"C"})},
      {"DataByteNotHex", {"--slcan", "{port}", "--bitrate", "125000", "0x1F028000", "1", "zz"}, {},
       5, Opened() + "Argument 7 is not a valid hex number: zz\n", with(setUp, {"C"})},
      {"PortAlone", {"--slcan", "{port}"}, {}, 1,
       StartLine() + "Wrong number of arguments! 3\n" + AdapterUsage(), {}},
      {"NineDataBytes",
       {"--slcan", "{port}", "0x1F028000", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, {}, 1,
       StartLine() + "Wrong number of arguments! 13\n" + AdapterUsage(), {}},
      {"BitRateSlcanHasNot", {"--slcan", "{port}", "--bitrate", "12345", "0x1F028000"}, {}, 2,
       StartLine() + "Not a bit rate of an slcan adapter: 12345\n", {}, "the bit rates are"},
      {"BitRateOfASocketCanInterface", {"--socketcan", "can0", "--bitrate", "500000", "0x1F028000"},
       {}, 2, StartLine() + "No bit rate for a SocketCAN interface: can0\n", {}, "ip link"},
      {"NotAPort", {"--slcan", "ttyUSB0", "0x1F028000"}, {}, 2,
       StartLine() + "First argument not a valid slcan port: ttyUSB0\n", {}},
  };
}

void CheckSlcanToolCase(const ToolBuild& build,
                        const std::function<std::string(canlink_test::FakeSlcanAdapter&)>& attach,
                        const SlcanToolCase& c) {
  SCOPED_TRACE(build.name + " build, slcan case " + c.name);
  canlink_test::FakeSlcanAdapter adapter(c.adapter, canlink_test::AckingNode);
  const std::string port = attach(adapter);
  std::vector<std::string> argv = build.command;
  for (const std::string& arg : c.args) argv.push_back(Substitute(arg, port));
  const ChildResult result = RunChild(argv, build.environment, build.runLimit);
  // Leaves only this function; a caller that loops over cases goes on unless it looks at
  // HasFatalFailure().
  ASSERT_TRUE(result.finished) << "still running at the limit";
  EXPECT_EQ(result.exitCode, c.exitCode) << "stderr:\n" << result.err;
  EXPECT_EQ(LinesAsWritten(build, result.out), Substitute(c.output, port));
  // Order and number count too, so a repeated frame or a missing closing C fails the case.
  EXPECT_EQ(adapter.commands(), c.commands) << "the lines the tool wrote to the adapter";
  if (!c.errorHas.empty()) {
    EXPECT_NE(LinesAsWritten(build, result.err).find(Substitute(c.errorHas, port)),
              std::string::npos)
        << result.err;
  }
}

}  // namespace targetpick_test

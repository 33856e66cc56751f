// The slcan text against an outside implementation: python-can's slcan
// interface plays the PC and talks to the fake adapter, so the adapter's
// reading of the transmit commands (the decoder) and the lines it sends back
// (the encoder) are checked by code that is not ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_slcan_adapter.h"
#include "protocol/can_update.h"

namespace canlink_test {
namespace {

canlink::Frame StandardFrame(std::uint32_t id, const Bytes& data) {
  return canlink::Frame::make(id, false, data.data(), data.size());
}

bool PythonCanAvailable() {
  return std::system("/usr/bin/python3 -c 'import can, serial' > /dev/null 2>&1") == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(PythonCan, AgreesOnEveryFrameFormInBothDirections) {
  if (!PythonCanAvailable()) {
    GTEST_SKIP() << "no /usr/bin/python3 with python-can and pyserial (scripts/setup.sh installs python3-can)";
  }
  const std::vector<std::string> sent = {"123#",         "7FF#0102030405060708", "1F020080#DEADBEEF",
                                         "00000005#02",  "100#R4",               "1F020100#R0",
                                         "000#00",       "1FFFFFFF#A1B2C3D4E5F6A7B8"};
  const std::vector<canlink::Frame> replies = {
      AckFrame({0x00}),
      AckFrame({UPDATE_ACK_BAD_IMAGE, 0x03}),
      StandardFrame(0x7FF, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11}),
      StandardFrame(0x001, {}),
      canlink::Frame::remoteRequest(0x123, false, 2),
      canlink::Frame::remoteRequest(0x1F020100, true, 8),
  };
  // Everything the node says comes right after the first frame.
  FakeSlcanAdapter adapter({}, [&replies](const canlink::Frame&, std::size_t index) {
    NodeReply reply;
    if (index == 0) reply.now = replies;
    return reply;
  });

  std::string command = "/usr/bin/python3 " PYTHON_CAN_PEER " " + adapter.device();
  for (const std::string& frame : sent) command += " " + frame;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ASSERT_EQ(::pclose(pipe), 0) << output;

  std::vector<std::string> carried;
  for (const canlink::Frame& frame : adapter.busFrames()) carried.push_back(canlink::Describe(frame));
  EXPECT_EQ(carried, sent) << "our reading of python-can's transmit commands";
  std::vector<std::string> expected;
  for (const canlink::Frame& frame : replies) expected.push_back(canlink::Describe(frame));
  EXPECT_EQ(Lines(output), expected) << "python-can's reading of our received-frame lines";
}

}  // namespace
}  // namespace canlink_test

// One update with the PC in the relay adapter's place: targetpick --slcan
// sends the node into its boot loader, imagepush --slcan writes the update
// image through the bench's slcan adapter, and after the reset the node runs
// the new image. The bench runs in its own process, paced to the wall clock,
// so every wait is generous and polled.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "update_trace.h"

namespace imagepush_test {

using test_support::BackgroundChild;
using test_support::ChildResult;
using test_support::ReadFile;
using test_support::RunChild;
using test_support::TempDir;
using test_support::WaitForLineIn;

namespace {

using std::chrono::seconds;

// Bounds for a loaded machine; each is far above the usual time.
constexpr seconds kToolLimit{30};
constexpr seconds kStartLimit{60};
constexpr seconds kSelectLimit{20};
constexpr seconds kUpdateLimit{150};
constexpr seconds kHandOverLimit{30};
// The node answers within a few milliseconds of bus time; the wall-clock
// path through the pseudo-terminal and the paced bench may take far longer
// on a busy machine.
constexpr const char* kAckTimeoutMillis = "2000";

// The slave device the bench printed for its adapter.
std::string SlavePath(const std::string& log) {
  const std::string key = "slcan: serial port on ";
  const std::string text = ReadFile(log);
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return text.substr(from, text.find(' ', from) - from);
}

std::string Context(const std::string& log) {
  return "\n--- slcan_node_bench log ---\n" + ReadFile(log);
}

TEST(AdapterUpdate, TargetpickAndImagepushOverSlcanUpdateTheNode) {
  TempDir dir;
  const std::string image = dir.file("image.bin");
  const std::string pty = dir.file("slcan");
  const std::string log = dir.file("bench.log");
  const std::string candump = dir.file("trace.log");
  const std::string stop = dir.file("stop");

  const ChildResult written =
      RunChild({SLCAN_NODE_BENCH_PATH, "--write-image", image}, {}, kToolLimit);
  ASSERT_TRUE(written.finished && written.exitCode == 0) << written.out << written.err;
  const std::string imageBytes = ReadFile(image);
  ASSERT_FALSE(imageBytes.empty());

  std::optional<int> benchEnd;
  {
    BackgroundChild bench({SLCAN_NODE_BENCH_PATH, "--pty", pty, "--candump", candump, "--seconds",
                           "600", "--stop-file", stop},
                          log);
    ASSERT_TRUE(WaitForLineIn(log, "slcan: serial port on", kStartLimit)) << Context(log);
    ASSERT_TRUE(WaitForLineIn(log, "node: enters hopper (factory image)", kStartLimit))
        << Context(log);
    const std::string slave = SlavePath(log);
    EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << Context(log);

    // A select that reaches hopper before it listens is not taken; on a
    // busy machine that can happen, and the select goes again (the updater
    // ignores a select frame).
    bool inUpdater = false;
    for (int attempt = 1; attempt <= 3 && !inUpdater; ++attempt) {
      SCOPED_TRACE("select attempt " + std::to_string(attempt));
      const ChildResult picked =
          RunChild({TARGETPICK_PATH, "--slcan", pty, "0x1F028000", "0x02"}, {}, kToolLimit);
      ASSERT_TRUE(picked.finished);
      ASSERT_EQ(picked.exitCode, 0) << picked.out << picked.err << Context(log);
      EXPECT_EQ(picked.out, "Program to select CAN ID for download, Version 1.00\n"
                            "Opened slcan adapter " + pty + " at 125 kbit/s successfully\n"
                            "Sent ID: 0x1F028000 Data: 0x02 \n"
                            "The adapter accepted the frame\n");
      inUpdater = WaitForLineIn(log, "node: enters flashgate AppUpdaterCAN", kSelectLimit);
    }
    ASSERT_TRUE(inUpdater) << Context(log);

    const ChildResult pushed =
        RunChild({IMAGEPUSH_PATH, "--slcan", pty, "--ack-timeout", kAckTimeoutMillis, image}, {},
                 kUpdateLimit);
    ASSERT_TRUE(pushed.finished) << "imagepush still running after the limit" << Context(log);
    EXPECT_EQ(pushed.exitCode, 0) << pushed.out << pushed.err << Context(log);
    EXPECT_NE(pushed.out.find("Update done: " + std::to_string(imageBytes.size()) +
                              " bytes written at 0x00001000 in " +
                              std::to_string(imageBytes.size() / 8) + " data frames"),
              std::string::npos)
        << pushed.out;
    EXPECT_NE(pushed.out.find("Start: the node left its updater"), std::string::npos)
        << pushed.out;

    ASSERT_TRUE(WaitForLineIn(log, "node: enters hopper (update image)", kHandOverLimit))
        << Context(log);
    dir.write("stop", {});
    benchEnd = bench.waitFor(kStartLimit);
  }
  EXPECT_EQ(benchEnd, std::optional<int>(0)) << Context(log);
  const std::string text = ReadFile(log);
  EXPECT_LT(text.find("node: enters flashgate AppUpdaterCAN"),
            text.find("node: enters hopper (update image)"))
      << Context(log);

  // The bus carried the select, the download, the image itself in order and
  // the reset, and the node acknowledged every command with byte 0 = 0:
  // the ping, the download and every data frame.
  EXPECT_EQ(ExpectUpdateTrace(ReadFile(candump), imageBytes).size(), 2 + imageBytes.size() / 8);
}

}  // namespace
}  // namespace imagepush_test

// One update through the whole chain: targetpick sends the node into its boot
// loader, imagepush writes the update image through the adapter, and after
// the reset the node runs the new image. The adapter and the node are
// host-compiled boards of canbench, paced to the wall clock, so every wait is
// generous and polled.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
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

// Bounds for a loaded two-core machine; each is far above the usual time.
constexpr seconds kToolLimit{30};
constexpr seconds kStartLimit{60};
constexpr seconds kHandOverLimit{30};
constexpr seconds kSelectLimit{20};
constexpr seconds kUpdateLimit{150};

std::string Context(const std::string& logPath) {
  return "\n--- canbench log ---\n" + ReadFile(logPath);
}

// Polls `path` until `text` follows the first `after` in it, at most `limit`.
bool WaitForLineAfter(const std::string& path, const std::string& after, const std::string& text, seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    const std::string log = ReadFile(path);
    const auto first = log.find(after);
    if (first != std::string::npos && log.find(text, first) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST(UpdateChain, ImagePushUpdatesTheSelectedNode) {
  TempDir dir;
  // hopper of the arm build, which the host node's flash holds and whose
  // reset vector leads to the host-compiled hopper.
  const std::string image = std::string(CANUP_ARM_IMAGES) + "/hopper.bin";
  const std::string pty = dir.file("adapter");
  const std::string log = dir.file("chain.log");
  const std::string candump = dir.file("trace.log");
  const std::string imageBytes = ReadFile(image);
  ASSERT_FALSE(imageBytes.empty()) << image;
  const std::string updater = "node: enters flashgate AppUpdaterCAN (SRAM copy)";

  std::optional<int> chainEnd;
  {
    BackgroundChild chain({CANBENCH_PATH, "--images", CANUP_ARM_IMAGES, "--host", "relay=relaybox", "--host",
                           "node=node", "--uart", "relay=" + pty, "--candump", candump, "--seconds", "600"},
                          log);
    ASSERT_TRUE(WaitForLineIn(log, "relay: UART0 on", kStartLimit)) << Context(log);
    ASSERT_TRUE(WaitForLineIn(log, "node: enters hopper", kStartLimit)) << Context(log);

    // targetpick waits only 11 ms for its answer, and a select that reaches
    // hopper before it listens is not taken; on a busy machine either can
    // happen, so a select without effect is sent again (the updater ignores
    // a select frame).
    bool inUpdater = false;
    for (int attempt = 1; attempt <= 3 && !inUpdater; ++attempt) {
      SCOPED_TRACE("select attempt " + std::to_string(attempt));
      const ChildResult picked =
          RunChild({TARGETPICK_PATH, pty, "0x1F028000", "0x02"}, {}, kToolLimit);
      ASSERT_TRUE(picked.finished);
      ASSERT_TRUE(picked.exitCode == 0 || picked.exitCode == 7) << picked.out << picked.err;
      if (picked.exitCode == 0) {
        EXPECT_NE(picked.out.find("Received: 0xCC"), std::string::npos) << picked.out;
      }
      inUpdater = WaitForLineIn(log, updater, kSelectLimit);
    }
    ASSERT_TRUE(inUpdater) << Context(log);

    const ChildResult pushed = RunChild({IMAGEPUSH_PATH, pty, image}, {}, kUpdateLimit);
    ASSERT_TRUE(pushed.finished) << "imagepush still running after the limit" << Context(log);
    EXPECT_EQ(pushed.exitCode, 0) << pushed.out << pushed.err << Context(log);
    EXPECT_NE(pushed.out.find("Update done: " + std::to_string(imageBytes.size()) + " bytes"),
              std::string::npos)
        << pushed.out;

    // After its reset the node leaves the boot loader for the new image;
    // then the bench is asked to stop, and stops cleanly.
    ASSERT_TRUE(WaitForLineAfter(log, updater, "node: enters hopper", kHandOverLimit))
        << Context(log);
    chain.terminate();
    chainEnd = chain.waitFor(kStartLimit);
  }
  EXPECT_EQ(chainEnd, std::optional<int>(0)) << Context(log);

  const std::string text = ReadFile(log);
  const auto handOver = text.find(updater);
  ASSERT_NE(handOver, std::string::npos) << Context(log);
  EXPECT_NE(text.find("node: enters hopper", handOver), std::string::npos)
      << "the node does not run the new image after the updater" << Context(log);

  // The bus carried the select, the download, the image itself in order, and
  // the reset, each command acknowledged with byte 0 = 0.
  EXPECT_FALSE(ExpectUpdateTrace(ReadFile(candump), imageBytes).empty());
}

}  // namespace
}  // namespace imagepush_test

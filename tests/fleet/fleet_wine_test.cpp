// The README's flow with the Windows builds under Wine: targetpick.exe,
// then imagepush.exe at once, on a COM port of the Wine prefix that leads
// to canbench's relay adapter, the real images on the bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "processes.h"
#include "wine_prefix.h"

using namespace fleettest;
using namespace std::chrono_literals;

namespace {

using test_support::ProgramOnPath;

// One number serves both the prefix's port link and the COM name given to the tools, so the two
// agree.
constexpr int kComPort = 6;

// An empty CANUP_ARM_IMAGES counts as unset and falls back to the path compiled in.
std::string imageFolder() {
  const char* env = std::getenv("CANUP_ARM_IMAGES");
  return env != nullptr && *env != 0 ? env : CANUP_ARM_IMAGES;
}

// The Windows program under Wine, with the prefix's environment.
Finished runUnderWine(const targetpick_test::WinePrefix& prefix, const std::vector<std::string>& args) {
  // env takes leading NAME=value words as settings and the first other word as the command, so the
  // prefix's environment must stand before wine.
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), prefix.environment().begin(), prefix.environment().end());
  argv.push_back("wine");
  argv.insert(argv.end(), args.begin(), args.end());
  return runTool(argv, 180s);
}

TEST(FleetWine, TargetpickThenImagepushAtOnceUpdateTheNode) {
  if (!ProgramOnPath("wine")) {
    GTEST_SKIP() << "wine is not installed: the Windows tools are not exercised (scripts/setup.sh "
                    "installs it)";
  }
  for (const char* exe : {TARGETPICK_EXE, IMAGEPUSH_EXE}) {
    ASSERT_TRUE(std::filesystem::exists(exe))
        << exe << " is missing; build it with: cmake --preset windows && cmake --build --preset windows";
  }
  targetpick_test::WinePrefix prefix(WINEPREFIX_PATH);
  TempDir dir;
  const std::string pty = dir.file("relay");
  // Declared after `dir`, so it is destroyed first: the program ends before the folder object that
  // holds its log.
  Background bench({CANBENCH_PATH, "--images", imageFolder(), "--uart", "relay=" + pty, "--seconds", "600"},
                   dir.file("canbench.log"));
  ASSERT_TRUE(bench.waitForText("node1: enters hopper", 30s)) << ReadFile(bench.log());
  prefix.linkComPort(kComPort, pty);
  const std::string port = "COM" + std::to_string(kComPort);
  // Counted once hopper runs, so entries to flashgate during start-up belong to the baseline.
  const std::size_t bootLoaderVisits = bench.countOf("node1: enters flashgate");

  const Finished pick = runUnderWine(prefix, {TARGETPICK_EXE, port, "0x1F028000", "0x02"});
  ASSERT_EQ(pick.code, 0) << pick.output << ReadFile(bench.log());
  const Finished push = runUnderWine(prefix, {IMAGEPUSH_EXE, port, imageFolder() + "/pulsar_app.bin"});
  ASSERT_EQ(push.code, 0) << push.output << ReadFile(bench.log());
  EXPECT_NE(push.output.find("Start: the node left its updater"), std::string::npos) << push.output;
  // Exactly one more entry: 1 before must give 2 now, and a further pass through flashgate would
  // fail here.
  EXPECT_EQ(bench.countOf("node1: enters flashgate"), bootLoaderVisits + 1) << ReadFile(bench.log());
  ASSERT_TRUE(bench.waitForText("node1: Sending msg: 0x02", 60s)) << "pulsar never counted to 2 on node1:\n"
                                                                   << ReadFile(bench.log());
  // stop() sends SIGTERM, so 0 means the bench handled it and exited; death by that signal would
  // read as 128 + 15 = 143.
  ASSERT_EQ(bench.stop(30s), 0) << ReadFile(bench.log());
}

}  // namespace

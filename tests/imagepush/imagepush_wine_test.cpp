// The Windows build of imagepush (Win32 back end of the serial layer) under
// Wine, with a COM port of the prefix linked to the fake adapter's
// pseudo-terminal. All runs share one prefix and one Wine server, so they
// sit in a single test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "byte_text.h"
#include "child_process.h"
#include "exchange_cases.h"
#include "exit_codes.h"
#include "fake_adapter.h"
#include "image_fixtures.h"
#include "imagefile/image.h"
#include "protocol/serial_protocol.h"
#include "slcan_cases.h"
#include "temp_dir.h"
#include "wine_prefix.h"

namespace imagepush_test {

using test_support::ChildResult;
using test_support::ProgramOnPath;
using test_support::RunChild;
using test_support::TempDir;
using test_support::WithoutCarriageReturns;

namespace {

constexpr int kLinkedPort = 5;
constexpr int kMissingPort = 78;
// Wine starts and ends slowly; the tool's own time-outs are 5 s at most.
constexpr std::chrono::minutes kRunLimit{2};

class WineTool {
 public:
  explicit WineTool(targetpick_test::WinePrefix& prefix) : prefix_(prefix) {}

  // Runs the tool with COM<kLinkedPort> leading to the adapter.
  ChildResult run(FakeAdapter& adapter, const std::vector<std::string>& args) {
    prefix_.linkComPort(kLinkedPort, adapter.device());
    return run(args);
  }

  // The port argument that leads to the slcan adapter.
  std::string attach(canlink_test::FakeSlcanAdapter& adapter) {
    prefix_.linkComPort(kLinkedPort, adapter.device());
    return "COM" + std::to_string(kLinkedPort);
  }

  ChildResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wine", IMAGEPUSH_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult result = RunChild(argv, prefix_.environment(), kRunLimit);
    result.out = WithoutCarriageReturns(result.out);
    result.err = WithoutCarriageReturns(result.err);
    return result;
  }

 private:
  targetpick_test::WinePrefix& prefix_;
};

const std::string kPort = "COM" + std::to_string(kLinkedPort);

TEST(ImagePushWine, BehavesLikeTheHostBuild) {
  if (!ProgramOnPath("wine")) {
    GTEST_SKIP() << "wine is not installed: the Win32 build of imagepush is not exercised "
                    "(scripts/setup.sh installs it)";
  }
  ASSERT_TRUE(std::filesystem::exists(IMAGEPUSH_EXE))
      << IMAGEPUSH_EXE << " is missing; build it with: "
      << "cmake --preset windows && cmake --build --preset windows";

  targetpick_test::WinePrefix prefix(IMAGEPUSH_WINEPREFIX);
  prefix.unlinkComPort(kMissingPort);
  WineTool tool(prefix);
  {
    // The prefix has started its session; the tool itself must start too.
    const ChildResult version = tool.run({"--version"});
    ASSERT_TRUE(version.finished && version.exitCode == 0)
        << "Wine did not run " << IMAGEPUSH_EXE << ": " << version.err;
    EXPECT_EQ(version.out, std::string("imagepush ") + CANUP_TOOLS_VERSION + "\n");
  }
  TempDir dir;

  {
    SCOPED_TRACE("good update");
    const GoodExchange good = GoodExchangeOf1000Bytes();
    const std::string image = dir.write("app.bin", good.image);
    FakeAdapter adapter;
    adapter.preload({SERIAL_NAK, 0x03, 0x44, 0x44});
    adapter.start();
    const ChildResult result = tool.run(adapter, {kPort, image});
    const FakeAdapter::Transcript line = adapter.finish();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitUpdated) << result.err;
    EXPECT_EQ(Hex(line.fromPc), Hex(good.fromPc));
    EXPECT_EQ(Hex(line.toPc), Hex(good.toPc));
    std::string progress;
    for (const std::string& text : good.progressLines) progress += text + "\n";
    EXPECT_NE(result.out.find("Port " + kPort + ": opened at 115200 baud\n" + progress +
                              good.summaryStart),
              std::string::npos)
        << result.out;

    // The same image from a HEX and an ELF file: the same line.
    for (const auto& [name, file] : ImageInEachFormat(good.image)) {
      if (name == "app.bin") continue;
      SCOPED_TRACE(name);
      FakeAdapter again;
      again.start();
      const ChildResult formatted = tool.run(again, {kPort, dir.write(name, file)});
      EXPECT_EQ(formatted.exitCode, imagepush::kExitUpdated) << formatted.err;
      EXPECT_EQ(Hex(again.finish().fromPc), Hex(good.fromPc));
    }
  }

  const std::string image = dir.write("small.bin", FaultCaseImage());
  for (const FaultCase& c : FaultCases()) {
    SCOPED_TRACE(c.name);
    FakeAdapter adapter(c.script, c.node);
    adapter.start();
    std::vector<std::string> args = c.options;
    args.push_back(kPort);
    args.push_back(image);
    const ChildResult result = tool.run(adapter, args);
    CheckFaultRun(c, result, adapter.finish());
    if (HasFatalFailure()) return;
  }

  {
    // Over an slcan adapter on the COM port: the Win32 serial back end
    // under the slcan channel.
    const std::string slcanImage = dir.write("slcan.bin", SlcanCaseImage());
    SlcanBuild build;
    build.attach = [&tool](canlink_test::FakeSlcanAdapter& adapter) { return tool.attach(adapter); };
    build.run = [&tool](const std::vector<std::string>& args) { return tool.run(args); };
    for (const SlcanCase& c : SlcanCases()) {
      CheckSlcanCase(build, c, slcanImage);
      if (HasFatalFailure()) return;
    }
    SCOPED_TRACE("SocketCAN on Windows");
    const ChildResult socketCan = tool.run({"--socketcan", "can0", slcanImage});
    ASSERT_TRUE(socketCan.finished);
    EXPECT_EQ(socketCan.exitCode, imagepush::kExitPort);
    EXPECT_NE(socketCan.err.find("SocketCAN (--socketcan can0) is not available on this system; "
                                 "use an slcan adapter with --slcan COM<n>"),
              std::string::npos)
        << socketCan.err;
  }

  // Refused before the port is used; the port leads nowhere, so a case
  // that got that far would end with the port's exit code instead.
  const std::string missing = "COM" + std::to_string(kMissingPort);
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    const std::string file = c.fileName.empty() ? "" : caseDir.write(c.fileName, c.file);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "{port}" ? missing : arg == "{image}" ? file : arg);
    }
    const ChildResult result = tool.run(args);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }

  {
    // The stamping tool writes its files in place: a new file renamed over
    // the old one, which Windows does its own way.
    SCOPED_TRACE("imagestamp.exe");
    ASSERT_TRUE(std::filesystem::exists(IMAGESTAMP_EXE)) << IMAGESTAMP_EXE << " is missing";
    TempDir stampDir;
    image_fixtures::AppOptions blank;
    blank.stamped = false;
    blank.tagWord = 9;
    Bytes unstamped = image_fixtures::AppImage(1024, blank);
    std::fill(unstamped.begin() + 512, unstamped.begin() + 528, 0xFF);  // the ELF form's gap
    std::vector<std::string> argv{"wine", IMAGESTAMP_EXE, "--select-code", "5"};
    std::vector<std::string> paths;
    for (const auto& [name, file] : ImageInEachFormat(unstamped)) {
      paths.push_back(stampDir.write(name, file));
      argv.push_back(paths.back());
    }
    const ChildResult result = RunChild(argv, prefix.environment(), kRunLimit);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      const Bytes stamped = imagefile::ReadImageFile(path, 0x1000).bytes;
      EXPECT_EQ(image_fixtures::ReferenceCheck(stamped), 0);
      EXPECT_EQ(image_fixtures::WordOf(stamped, 11), 5u) << "the select code";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stampDir.path()),
                            std::filesystem::directory_iterator()),
              3)
        << "no file left behind";
  }

  {
    SCOPED_TRACE("port that leads nowhere");
    const ChildResult result = tool.run({missing, image});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, imagepush::kExitPort);
    EXPECT_NE(result.err.find("cannot open serial port " + missing + " (\\\\.\\" + missing +
                              "): "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("check the port name"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace imagepush_test

// The scheduler example on the instruction-level board: three threads
// switched through PendSV on SysTick, two of them keeping floating-point
// state across the switches, one fed by TIMER0A's interrupt. Flashed at 0
// and loaded at 0x1000 by a CAN update through flashgate, it prints the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/scs.h"
#include "imagefile/image.h"
#include "isa/update_driver.h"
#include "isa_bench.h"

namespace {

using bench::picosFromMillis;
using isatest::IsaBench;

// Runs until "threads done" and returns the result lines.
std::vector<std::string> runToDone(IsaBench& b, std::size_t consoleFrom) {
  b.board.runUntil([&] { return b.console().find("threads done\n", consoleFrom) != std::string::npos ||
                                b.console().find("threads done\r\n", consoleFrom) != std::string::npos; },
                   picosFromMillis(3000));
  std::vector<std::string> result;
  for (const std::string& line : b.lines()) {
    if (line.rfind("threads ", 0) == 0 && line != "threads start") result.push_back(line);
  }
  return result;
}

void expectSound(const std::vector<std::string>& lines, const std::string& console) {
  ASSERT_EQ(lines.size(), 5u) << console;
  EXPECT_EQ(lines[0].rfind("threads fp0: 1644"), 0u) << lines[0];
  EXPECT_NE(lines[0].find("same as alone"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("same as alone"), std::string::npos) << lines[1];
  // 64 samples 1..64 in order, none dropped.
  EXPECT_EQ(lines[2], "threads samples: 64, sum 2080, in order, 0 dropped");
  EXPECT_EQ(lines[3], "threads switched: yes");
  EXPECT_EQ(lines[4], "threads done");
}

TEST(IsaThreadsTest, FlashedDirectlyEveryThreadKeepsItsStateAndTheSamplesArrive) {
  IsaBench b;
  b.start({"threads.elf"});
  const std::vector<std::string> lines = runToDone(b, 0);
  ASSERT_FALSE(b.board.halted()) << b.console();
  expectSound(lines, b.console());
}

TEST(IsaThreadsTest, LoadedByACanUpdateItPrintsWhatItPrintsFlashedDirectly) {
  IsaBench direct;
  direct.start({"threads.elf"});
  const std::vector<std::string> expected = runToDone(direct, 0);

  IsaBench b;
  bench::UpdateDriver driver{b.board, b.bus, isatest::kBoardNode};
  b.start({"flashgate.elf", "hopper.elf"});
  b.board.runFor(picosFromMillis(100));
  ASSERT_TRUE(driver.selectAndReachUpdater(2)) << "hopper did not hand over:\n" << b.candump();
  const std::vector<std::uint8_t> image = imagefile::ReadFileBytes(isatest::image("threads_app.bin"));
  ASSERT_EQ(driver.update(image).status, bench::UpdateDriver::UpdateResult::Status::Accepted);
  const std::size_t from = b.console().size();
  ASSERT_TRUE(driver.reset()) << "reset frame not delivered";
  const std::vector<std::string> lines = runToDone(b, from);
  ASSERT_FALSE(b.board.halted()) << b.console();
  EXPECT_EQ(b.board.chip().scs().vtor(), 0x1000u) << "the boot loader started the application";
  expectSound(lines, b.console().substr(from));
  EXPECT_EQ(lines, expected);
}

}  // namespace

// FlashErase and FlashProgram on a board: they drive the controller's
// registers, wait for it, and report its errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "chip/flash_ctrl.h"
#include "driverlib/flash.h"
#include "runner/board.h"

namespace {

using bench::Board;
using bench::FlashController;
using bench::FlashOperation;

// Calls the flash driver functions from a program running on a simulated board, then checks their
// return values against the flash contents and the controller's log. The run helper starts the
// body, allows it one second of board time and requires that it returned, so results captured by
// reference are complete when the checks begin. The driver waits for the controller itself, which
// is why no test here advances the time.
class FlashDriverTest : public ::testing::Test {
 protected:
  // Runs body as the board's program until it returns.
  void run(const std::function<void()>& body) {
    board.start(bench::Program{"flash probe", body, {}});
    board.runFor(bench::picosFromSeconds(1));
    ASSERT_EQ(board.halted().value_or("still running"), "the program returned");
  }
  bench::FlashMemory& flash() { return board.chip().flash(); }
  FlashController& ctrl() { return board.chip().flashController(); }

  Board board;
};

TEST_F(FlashDriverTest, EraseThenProgramWritesTheWordsInOrder) {
  std::uint32_t words[] = {0x20008000, 0x00001A41, 0xDEADBEEF, 0x00000000};
  // Starts at a value other than the expected 0, so a result that was never assigned fails the
  // check.
  int32_t erased = 1;
  int32_t programmed = 1;
  bench::Picos eraseTime = 0;
  run([&] {
    const bench::Picos t0 = board.now();
    erased = FlashErase(0x2000);
    eraseTime = board.now() - t0;
    // sizeof gives the byte count, 16, which is what the driver expects, not the number of words.
    programmed = FlashProgram(words, 0x2000, sizeof words);
  });
  EXPECT_EQ(erased, 0);
  EXPECT_EQ(programmed, 0);
  EXPECT_GE(eraseTime, FlashController::kPageEraseTime) << "FlashErase waits for the controller";
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(flash().word(0x2000 + 4 * i), words[i]) << "word " << i;
  }
  const std::vector<FlashOperation> programs = ctrl().wordPrograms();
  ASSERT_EQ(programs.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(programs[i].address, 0x2000 + 4 * i);
    EXPECT_EQ(programs[i].value, words[i]);
  }
}

TEST_F(FlashDriverTest, RefusesMisalignedArgumentsWithoutTouchingFlash) {
  std::uint32_t words[2] = {0, 0};
  std::vector<int32_t> results;
  run([&] {
    results.push_back(FlashErase(0x2001));
    // 0x2200 is word-aligned but lies in the middle of a 1 KB page, so it is refused as well. The
    // last call fails on its length: 6 is not a multiple of 4.
    results.push_back(FlashErase(0x2200));
    results.push_back(FlashProgram(words, 0x2002, 8));
    results.push_back(FlashProgram(words, 0x2000, 6));
  });
  EXPECT_EQ(results, (std::vector<int32_t>{-1, -1, -1, -1}));
  EXPECT_TRUE(ctrl().operations().empty());
}

TEST_F(FlashDriverTest, ReportsWhatTheControllerRefusedOrCouldNotDo) {
  std::uint32_t word = 0x0000FFFF;
  std::uint32_t ones = 0xFFFFFFFF;
  int32_t outside = 0;
  int32_t raised = 0;
  int32_t afterError = 1;
  run([&] {
    outside = FlashErase(0x40000);  // past the end of flash
    FlashErase(0x3000);
    FlashProgram(&word, 0x3000, 4);
    // Old and new word are ANDed, so 0x0000FFFF stays as it is and the call reports the failure.
    raised = FlashProgram(&ones, 0x3000, 4);  // a 0 bit cannot become 1
    afterError = FlashErase(0x3400);          // earlier errors do not stick
  });
  EXPECT_EQ(outside, -1);
  EXPECT_EQ(raised, -1);
  EXPECT_EQ(flash().word(0x3000), 0x0000FFFFu);
  EXPECT_EQ(afterError, 0);
}

}  // namespace

// Probes of the CAN controller as a program on the instruction-level board
// sees it: register accesses in one translated block happen at one instant,
// so what a program that skips a datasheet wait would read on a board, it
// reads here.
#include <gtest/gtest.h>

#include "isa_bench.h"

namespace {

using bench::picosFromMillis;
using isatest::tinyProgram;

TEST(IsaCanProbe, ReadingTheInterfaceSetBeforeBusyClearsGivesItsOldContents) {
  // Loads 0x1234 into object 1's first data word through IF1 (waiting for
  // BUSY), asks IF2 for it, reads IF2DA1 at once into r3, then waits for
  // BUSY as the driver does and reads it again into r4.
  //   ldr r0, =RCGCCAN; movs r1, #1; str r1, [r0]; ldr r0, =CAN0
  //   IF1CMSK = WRNRD|ARB|CONTROL|DATAA; IF1ARB2 = MSGVAL; IF1DA1 = 0x1234; IF1CRQ = 1
  //   1: ldr r2, [r0, #IF1CRQ]; lsls r2, #16; bmi 1b
  //   IF2CMSK = DATAA; IF2CRQ = 1; ldr r3, [r0, #IF2DA1]
  //   2: ldr r2, [r0, #IF2CRQ]; lsls r2, #16; bmi 2b
  //   ldr r4, [r0, #IF2DA1]; b .
  const std::vector<std::uint16_t> code = {
      0x480F, 0x2101, 0x6001, 0x480F, 0x21B2, 0x6241, 0xF44F, 0x4100, 0x6341, 0xF241, 0x2134, 0x63C1,
      0x2101, 0x6201, 0x6A02, 0x0412, 0xD4FC, 0x2102, 0xF8C0, 0x1084, 0x2101, 0xF8C0, 0x1080, 0xF8D0,
      0x309C, 0xF8D0, 0x2080, 0x0412, 0xD4FB, 0xF8D0, 0x409C, 0xE7FE, 0xE634, 0x400F, 0x0000, 0x4004};
  bench::IsaBoard board;
  board.loadBytes(tinyProgram(code), 0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  ASSERT_FALSE(board.halted());
  EXPECT_EQ(board.stats().pc, isatest::kTinyCode + 0x3E) << "the program reached its end";
  EXPECT_EQ(board.coreRegister(3), 0u) << "no wait: IF2 still shows what it held before";
  EXPECT_EQ(board.coreRegister(4), 0x1234u) << "after the wait: the object's data";
}

TEST(IsaCanProbe, ByteAndHalfwordLoadsAndStoresReachTheRegisters) {
  //   ldr r0, =RCGCCAN; movs r1, #1; str r1, [r0]; ldr r0, =CAN0
  //   strb INIT|CCE to CTL; strb 0x12 to BIT bits 15:8
  //   ldrb r3, BIT bits 15:8; ldrh r4, BIT; ldrb r5, CTL; b .
  const std::vector<std::uint16_t> code = {0x4805, 0x2101, 0x6001, 0x4805, 0x2141, 0x7001, 0x2112, 0x7341,
                                           0x7B43, 0x8984, 0x7805, 0xE7FE, 0xE634, 0x400F, 0x0000, 0x4004};
  bench::IsaBoard board;
  board.loadBytes(tinyProgram(code), 0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  ASSERT_FALSE(board.halted());
  EXPECT_EQ(board.coreRegister(3), 0x12u);
  EXPECT_EQ(board.coreRegister(4), 0x1201u) << "the reset timing 0x2301 with its upper byte replaced";
  EXPECT_EQ(board.coreRegister(5), 0x41u);
}

}  // namespace

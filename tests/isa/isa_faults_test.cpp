// What the instruction-level board does with programs the chip would fault
// on: a model fault naming the address and the PC, unless the program has a
// fault handler of its own, which then runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "chip/peripheral.h"
#include "isa_bench.h"

namespace {

using bench::picosFromMillis;
using isatest::tinyProgram;

struct FaultCase {
  const char* name;
  std::vector<std::uint16_t> code;
  const char* message;  // the fault's message starts with this
};

std::string faultOf(const std::vector<std::uint8_t>& program) {
  bench::IsaBoard board;
  board.loadBytes(program, 0);
  board.powerOn();
  try {
    board.runFor(picosFromMillis(1));
  } catch (const bench::ModelFault& f) {
    EXPECT_TRUE(board.halted().has_value()) << "a faulted board stays stopped";
    return f.what();
  }
  return "no fault";
}

TEST(IsaFaultTest, ProgramsTheChipFaultsOnStopWithAddressAndPc) {
  const FaultCase cases[] = {
      // movs r0, #0x10; str r0, [r0]
      {"store to flash", {0x2010, 0x6000, 0xE7FE}, "store to flash at 0x00000010 (pc 0x00000102)"},
      // movs r0, #3; lsls r0, #28; ldr r1, [r0]
      {"unmapped read", {0x2003, 0x0700, 0x6801, 0xE7FE}, "read of an unmapped address at 0x30000000 (pc 0x00000104)"},
      // ...; str r1, [r0]
      {"unmapped write", {0x2003, 0x0700, 0x6001, 0xE7FE}, "write to an unmapped address at 0x30000000 (pc 0x00000104)"},
      // movs r0, #1; lsls r0, #30; movs r1, #0x80; lsls r1, #8; adds r0, r1; ldr r1, [r0]:
      // no model at 0x40008000
      {"unmodelled peripheral", {0x2001, 0x0780, 0x2180, 0x0209, 0x1840, 0x6801, 0xE7FE},
       "SSI0 (synchronous serial interface 0): read of register 0x40008000 (pc 0x0000010A): the bench does not model "
       "this block (a limit of the bench, not a fault of the program)"},
      // movs r0, #0xE0; lsls r0, #24; str r1, [r0]: the trace macrocell
      {"unmodelled core block", {0x20E0, 0x0600, 0x6001, 0xE7FE},
       "ITM (instrumentation trace macrocell): write to register 0xE0000000 (pc 0x00000104): the bench does not "
       "model this block (a limit of the bench, not a fault of the program)"},
      // movs r0, #0; vmov.f32 s0, #1.0 with CPACR at its reset value
      {"FPU off", {0x2000, 0xEEB7, 0x0A00, 0xE7FE},
       "floating-point instruction while CPACR leaves the FPU off at 0x00000102 (pc 0x00000102)"},
      // udf #0
      {"undefined", {0x2000, 0xDE00, 0xE7FE}, "undefined instruction at 0x00000102 (pc 0x00000102)"},
      // movs r0, #0x20; bx r0: an address without the Thumb bit
      {"invalid state", {0x2020, 0x4700}, "invalid state: branch to an address without the Thumb bit at 0x00000020 (pc 0x00000102)"},
      // movs r0, #1; lsls r0, #29; adds r0, #2; b.n next; ldm r0!, {r1}
      {"unaligned ldm", {0x2001, 0x0740, 0x3002, 0xE7FF, 0xC802, 0xE7FE},
       "unaligned multiple load/store at 0x20000002 (pc 0x00000108)"},
      // the same with the base computed in the ldm's own block
      {"unaligned ldm, base from its block", {0x2001, 0x0740, 0x3002, 0xC802, 0xE7FE},
       "unaligned multiple load/store at 0x20000002 (pc 0x00000106)"},
      // ldr r0, =0x20000006 (literal at 0x108); ldrd r2, r3, [r0]
      {"unaligned ldrd, base from a literal", {0x4801, 0xE9D0, 0x2300, 0xE7FE, 0x0006, 0x2000},
       "unaligned multiple load/store at 0x20000006 (pc 0x00000102)"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string what = faultOf(tinyProgram(c.code));
    EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
  }
}

TEST(IsaFaultTest, AnInstalledHardFaultHandlerRunsInsteadWithTheFaultingPcStacked) {
  // udf at 0x102; the handler at 0x140: movs r7, #0x77; b .
  bench::IsaBoard board;
  board.loadBytes(tinyProgram({0x2000, 0xDE00, 0xE7FE}, {{3, 0x140}}, {{0x140, {0x2777, 0xE7FE}}}), 0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  EXPECT_FALSE(board.halted());
  EXPECT_EQ(board.coreRegister(7), 0x77u);
  EXPECT_EQ(board.stats().pc, 0x142u);
  EXPECT_EQ(board.exceptionsTaken(), 1u);
  EXPECT_EQ(board.coreRegister(16) & 0x1FFu, 3u) << "IPSR holds HardFault";
  const std::uint32_t sp = board.coreRegister(13);
  EXPECT_EQ(board.chip().sram().word(sp + 24), 0x102u) << "stacked return address";
  EXPECT_EQ(board.coreRegister(14), 0xFFFFFFF9u) << "EXC_RETURN to thread mode on MSP";
}

TEST(IsaFaultTest, ABusErrorGoesToTheHandlerBeforeTheFaultingLoadCompletes) {
  // ldr r0, =0x40004000 (port A, clock gated); ldr r1, [r0]; movs r2, #7; b .
  // HardFault at 0x140: movs r7, #0x77; b .
  bench::IsaBoard board;
  board.loadBytes(tinyProgram({0x481F, 0x6801, 0x2207, 0xE7FE}, {{3, 0x140}},
                              {{0x140, {0x2777, 0xE7FE}}, {0x180, {0x4000, 0x4000}}}),
                  0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  EXPECT_FALSE(board.halted());
  EXPECT_EQ(board.coreRegister(7), 0x77u) << "the handler ran";
  EXPECT_NE(board.coreRegister(2), 7u) << "the instruction after the faulting load ran";
  EXPECT_EQ(board.chip().sram().word(board.coreRegister(13) + 24), 0x102u) << "stacked return address";
  EXPECT_EQ(board.chip().read(0xE000ED28, 4), 0x00008200u) << "CFSR: PRECISERR, BFARVALID";
  EXPECT_EQ(board.chip().read(0xE000ED38, 4), 0x40004000u) << "BFAR";
  EXPECT_EQ(board.chip().read(0xE000ED2C, 4), 0x40000000u) << "HFSR: FORCED (BusFault disabled)";
}

TEST(IsaFaultTest, TheDefaultSpinHandlerDoesNotCountAsAHandler) {
  // HardFault vector at a `b .`: the fault stays a model fault.
  const std::string what = faultOf(tinyProgram({0x2000, 0xDE00, 0xE7FE}, {{3, 0x140}}, {{0x140, {0xE7FE}}}));
  EXPECT_EQ(what.rfind("undefined instruction at 0x00000102", 0), 0u) << what;
}

TEST(IsaFaultTest, FloatingPointRunsOnceCpacrGrantsTheFpu) {
  // ldr r0, =0xE000ED88; ldr r1, =0x00F00000; str r1, [r0]; isb;
  // vmov.f32 s0, #1.0; vmov r2, s0; b .
  bench::IsaBoard board;
  board.loadBytes(tinyProgram({0x481F, 0x4920, 0x6001, 0xF3BF, 0x8F6F, 0xEEB7, 0x0A00, 0xEE10, 0x2A10, 0xE7FE}, {},
                              {{0x180, {0xED88, 0xE000, 0x0000, 0x00F0}}}),
                  0);
  board.powerOn();
  board.runFor(picosFromMillis(1));
  EXPECT_EQ(board.coreRegister(2), 0x3F800000u);
}

TEST(IsaFaultTest, BadImageFilesAreRefusedNamingTheFile) {
  const std::string dir = ::testing::TempDir();
  const std::string garbage = dir + "/isa_garbage.elf";
  const std::string truncated = dir + "/isa_truncated.elf";
  std::ofstream(garbage) << "this is not an image";
  {
    std::ifstream in(isatest::image("pulsar.elf"), std::ios::binary);
    std::vector<char> head(60);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(truncated, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  const std::string missing = dir + "/isa_missing.elf";
  const std::pair<std::string, std::string> cases[] = {
      {garbage, garbage + " offset 0x0: not an ELF file"},
      {truncated, truncated + " offset 0x1C: the program headers run past the end of the file (cut short?)"},
      {missing, "cannot read " + missing + ": No such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    bench::IsaBoard board;
    try {
      board.loadElf(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  try {
    bench::IsaBoard::imagePath("no-such-image.elf");
    ADD_FAILURE() << "a missing image was found";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-image.elf does not exist: build the arm preset first"),
              std::string::npos);
  }
}

}  // namespace

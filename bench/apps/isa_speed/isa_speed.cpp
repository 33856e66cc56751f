// Speed of the instruction-level boards on the arm images.
//
// For each image, idle (the program waits as it does on a quiet bench, idle
// loops skipped) and busy (every instruction run: fast-forward off, or a
// load of frames), it prints virtual seconds per wall second and
// instructions per wall second; then the relay adapter with one node, idle,
// as two boards in one process (isa.speed_idle), plain compute code
// (isa.mips), and the deepest stack the boot loader reached through a whole
// update beside the static bound of the arm build's stack check.
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "chip/can.h"
#include "imagefile/elf.h"
#include "isa/isa_board.h"
#include "isa/stack_bound.h"
#include "isa/update_driver.h"

namespace {

using bench::CanBus;
using bench::CanFrame;
using bench::IsaBoard;
using bench::Picos;
using Clock = std::chrono::steady_clock;

struct Rig {
  std::unique_ptr<IsaBoard> board;
  std::unique_ptr<CanBus> bus;
};

Rig makeRig(const std::vector<std::string>& images, bool fastForward) {
  Rig rig;
  rig.board = std::make_unique<IsaBoard>("board");
  rig.bus = std::make_unique<CanBus>(rig.board->chip().timeline(), 125000);
  rig.bus->attach(rig.board->chip().can0(), "board");
  for (const std::string& image : images) rig.board->loadElf(IsaBoard::imagePath(image));
  rig.board->setFastForward(fastForward);
  rig.board->powerOn();
  return rig;
}

struct Measure {
  double virtualSeconds;
  double wallSeconds;
  std::uint64_t instructions;
};

// Runs `span` of virtual time in steps, after a warm-up second.
Measure measure(Rig& rig, double span, const std::function<void(Rig&, Picos)>& load = nullptr) {
  rig.board->runFor(bench::picosFromSeconds(1));
  const std::uint64_t insns0 = rig.board->stats().instructions;
  const Picos t0 = rig.board->now();
  const Clock::time_point w0 = Clock::now();
  const Picos step = bench::picosFromMillis(100);
  while (rig.board->now() < t0 + bench::picosFromSeconds(span)) {
    if (load) load(rig, step);
    rig.board->runFor(step);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  return Measure{bench::secondsFromPicos(rig.board->now() - t0), wall, rig.board->stats().instructions - insns0};
}

void report(const std::string& name, const Measure& m) {
  std::printf("%-28s %10.3f virtual s in %8.4f wall s, %12llu instructions\n", name.c_str(), m.virtualSeconds,
              m.wallSeconds, static_cast<unsigned long long>(m.instructions));
}

std::vector<std::string> figures;

void figure(const std::string& name, double value, const char* unit) {
  char line[160];
  std::snprintf(line, sizeof line, "figure: %s = %.4g%s%s", name.c_str(), value, *unit ? " " : "", unit);
  figures.emplace_back(line);
}

void imageFigures(const std::string& name, const std::vector<std::string>& images,
                  const std::function<void(Rig&, Picos)>& busyLoad) {
  {
    Rig rig = makeRig(images, true);
    const Measure m = measure(rig, 60);
    report(name + " idle", m);
    figure("isa." + name + ".idle_speed", m.virtualSeconds / m.wallSeconds, "x");
    figure("isa." + name + ".idle_ips", static_cast<double>(m.instructions) / m.wallSeconds, "insn/s");
  }
  {
    // Busy: every instruction runs (no idle loop skipped), under a load.
    Rig rig = makeRig(images, false);
    const Measure m = measure(rig, 2, busyLoad);
    report(name + " busy", m);
    figure("isa." + name + ".busy_speed", m.virtualSeconds / m.wallSeconds, "x");
    figure("isa." + name + ".busy_ips", static_cast<double>(m.instructions) / m.wallSeconds, "insn/s");
  }
}

// A frame every millisecond for the receivers.
void frameLoad(Rig& rig, Picos step) {
  const Picos now = rig.board->now();
  for (Picos t = bench::picosFromMillis(1); t < step; t += bench::picosFromMillis(1)) {
    rig.bus->sendAt(now + t, CanFrame::standard(1, {1, 2, 3, 4}));
  }
}

// Straight-line arithmetic in a counted loop of eight instructions: the
// engine's speed on plain code with the block hook in place.
std::vector<std::uint8_t> computeProgram() {
  const std::uint16_t code[] = {
      0x2400,          // movs r4, #0
      0x3C01,          // loop: subs r4, #1 (counts the passes)
      0x1840,          // adds r0, r0, r1
      0x4041,          // eors r1, r0
      0x00C2,          // lsls r2, r0, #3
      0x189B,          // adds r3, r3, r2
      0x4058,          // eors r0, r3
      0x1C49,          // adds r1, r1, #1
      0xD1F7,          // bne loop (on the flags of the adds before)
      0xE7FE,          // b .
  };
  std::vector<std::uint8_t> bytes(0x100, 0xFF);
  const std::uint32_t words[2] = {0x20008000, 0x101};
  for (unsigned w = 0; w < 2; ++w)
    for (unsigned i = 0; i < 4; ++i) bytes[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
  for (std::uint16_t h : code) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return bytes;
}

// The loop's passes from registers all zero: it ends when the last adds
// leaves r1 zero (every instruction of the loop sets the flags).
std::uint64_t loopPasses() {
  std::uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
  std::uint64_t passes = 0;
  do {
    ++passes;
    r0 += r1;
    r1 ^= r0;
    r2 = r0 << 3;
    r3 += r2;
    r0 ^= r3;
    r1 += 1;
  } while (r1 != 0);
  return passes;
}

// The same loop on the engine alone, no hooks and no chip, from its first
// instruction to the b . after it.
double bareEngineMips(const std::vector<std::uint8_t>& program) {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) {
    throw std::runtime_error("the bare engine does not open");
  }
  const std::unique_ptr<uc_engine, uc_err (*)(uc_engine*)> closer(uc, &uc_close);
  constexpr std::uint32_t kStart = 0x100, kEnd = 0x112;  // the movs; the b . after bne
  std::vector<std::uint8_t> memory(0x1000, 0);
  std::copy(program.begin(), program.end(), memory.begin());
  if (uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4) != UC_ERR_OK ||
      uc_mem_map(uc, 0, memory.size(), UC_PROT_ALL) != UC_ERR_OK ||
      uc_mem_write(uc, 0, memory.data(), memory.size()) != UC_ERR_OK) {
    throw std::runtime_error("the bare engine does not take the loop");
  }
  const std::uint64_t passes = loopPasses();
  const Clock::time_point w0 = Clock::now();
  if (uc_emu_start(uc, kStart | 1, kEnd, 0, 0) != UC_ERR_OK) throw std::runtime_error("the bare engine stopped");
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  std::uint32_t counter = 0;
  uc_reg_read(uc, UC_ARM_REG_R4, &counter);
  if (counter != static_cast<std::uint32_t>(0 - passes)) throw std::runtime_error("the bare engine left the loop early");
  const double insns = 1.0 + 8.0 * static_cast<double>(passes);
  std::printf("%-28s %12.0f instructions in %8.4f wall s\n", "plain compute, bare engine", insns, wall);
  return insns / wall / 1e6;
}

// flashgate and hopper; hopper hands over, pulsar's application image goes
// in whole; the stack depth is taken before the reset (the new image's own
// stack lies at the top of SRAM, far above the boot loader's).
void bootLoaderStack() {
  Rig rig = makeRig({"flashgate.elf", "hopper.elf"}, true);
  bench::UpdateDriver driver(*rig.board, *rig.bus, "board");
  rig.board->runFor(bench::picosFromMillis(100));
  if (!driver.selectAndReachUpdater(2)) throw std::runtime_error("hopper did not hand over to the updater");
  const std::vector<std::uint8_t> image = imagefile::ReadFileBytes(IsaBoard::imagePath("pulsar_app.bin"));
  if (driver.update(image).status != bench::UpdateDriver::UpdateResult::Status::Accepted) {
    throw std::runtime_error("the update of pulsar_app.bin was not accepted");
  }
  const std::string elf = IsaBoard::imagePath("flashgate.elf");
  const imagefile::ElfContents gate = imagefile::ReadElfFile(elf);
  const std::uint32_t top = gate.symbols.at("__STACK_TOP");
  const std::uint32_t bottom = gate.symbols.at("__stack");
  const std::uint32_t lowest = rig.board->stats().lowestSp;
  if (lowest < bottom || lowest >= top) throw std::runtime_error("the deepest stack pointer lies outside __stack");
  const bench::StackBound bound = bench::flashgateStackBound(elf);
  std::printf("%-28s deepest %u of %u bytes; static bound %u bytes (limit %u)\n", "flashgate stack", top - lowest,
              top - bottom, bound.worstChain, bound.stackBytes - bound.margin);
  figure("flashgate.stack_bytes", top - lowest, "bytes");
  figure("flashgate.stack_bound", bound.worstChain, "bytes");
}

// A bad command line is 1, as for every program of the project.
enum ExitCode { kExitDone = 0, kExitUsage = 1, kExitFailed = 2 };

const char* const kUsage =
    "usage: isa_speed\n"
    "Prints the speed figures of the instruction-level boards on this tree's arm images.\n"
    "Exit codes: 0 measured, 1 bad command line, 2 a measurement could not run.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (argc > 1) {
    std::fprintf(stderr, "isa_speed: unknown argument '%s'\n%s", argv[1], kUsage);
    return kExitUsage;
  }
  try {
    bootLoaderStack();
    imageFigures("pulsar", {"pulsar.elf"}, nullptr);
    imageFigures("hearken", {"hearken.elf"}, frameLoad);
    imageFigures("selfecho", {"selfecho.elf"}, nullptr);
    imageFigures("relaybox", {"relaybox.elf"}, nullptr);
    imageFigures("node", {"flashgate.elf", "hopper.elf"}, nullptr);

    {
      // The adapter and one node, both idle, as two boards of one process
      // (no bus between them here: each has its own timeline).
      Rig relay = makeRig({"relaybox.elf"}, true);
      Rig node = makeRig({"flashgate.elf", "hopper.elf"}, true);
      relay.board->runFor(bench::picosFromSeconds(1));
      node.board->runFor(bench::picosFromSeconds(1));
      const Clock::time_point w0 = Clock::now();
      const double span = 60;
      for (int k = 0; k < static_cast<int>(span * 10); ++k) {
        relay.board->runFor(bench::picosFromMillis(100));
        node.board->runFor(bench::picosFromMillis(100));
      }
      const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
      std::printf("%-28s %10.3f virtual s in %8.4f wall s\n", "relaybox + node idle", span, wall);
      figure("isa.speed_idle", span / wall, "x");
    }
    {
      IsaBoard board("compute");
      board.loadBytes(computeProgram(), 0);
      board.setFastForward(false);
      board.powerOn();
      board.runFor(bench::picosFromMillis(10));
      const std::uint64_t i0 = board.stats().instructions;
      const Clock::time_point w0 = Clock::now();
      board.runFor(bench::picosFromSeconds(5));
      const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
      const double insns = static_cast<double>(board.stats().instructions - i0);
      std::printf("%-28s %12.0f instructions in %8.4f wall s\n", "plain compute", insns, wall);
      const double mips = insns / wall / 1e6;
      figure("isa.mips", mips, "M insn/s");
      const double bare = bareEngineMips(computeProgram());
      figure("isa.bare_engine_mips", bare, "M insn/s");
      figure("isa.mips_fraction", mips / bare, "");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "isa_speed: %s\n", e.what());
    return kExitFailed;
  }
  for (const std::string& f : figures) std::puts(f.c_str());
  return kExitDone;
}

// The host-compiled node takes its time from its own code: the same update
// gives the same frames, flash and counts however busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "node_bench.h"
#include "protocol/can_update.h"

namespace node_test {
namespace {

using bench::picosFromMillis;
using test_support::NodeBench;

// Performs one complete update twice, first undisturbed and then beside spinning threads, and
// compares what the two runs recorded. RunUpdate builds a fresh NodeBench on each call and returns
// its record by value, so no bench state passes from one run to the next. BusyMachine has to live
// through the whole second run.
struct Outcome {
  std::vector<bench::BusRecord> frames;  // every frame on the bus, with its times
  std::vector<bench::FlashOperation> operations;
  std::vector<std::uint8_t> flash;
  std::uint64_t seamCalls = 0;
  std::uint64_t blocks = 0;
  std::uint64_t interrupts = 0;
  bench::Picos end = 0;
};

// hopper handed over by the select frame, a five-page image written, the
// node reset into it.
Outcome RunUpdate() {
  NodeBench node;
  Outcome out;
  // Registered before powerOn, so frames sent during start-up are recorded too.
  node.bus().onFrame([&out](const bench::BusRecord& r) { out.frames.push_back(r); });
  node.hopperImage().install(node.board().chip());
  node.powerOn();
  node.runFor(picosFromMillis(100));
  node.select(2);
  // EXPECT, because ASSERT's bare return does not compile in a function returning a value; after a
  // failure the run continues.
  EXPECT_TRUE(node.awaitUpdater());
  const bench::AppImage beacon = node.beaconImage(0x1404);
  EXPECT_EQ(node.update(beacon), UPDATE_ACK_SUCCESS);
  node.reset();
  node.runFor(picosFromMillis(50));
  EXPECT_TRUE(node.beaconStarted().has_value());
  out.operations = node.flashCtrl().operations();
  const std::uint8_t* flash = node.flash().at(bench::FlashMemory::kBase);
  // The whole flash is copied, boot loader included, because the node is gone once this returns.
  out.flash.assign(flash, flash + bench::FlashMemory::kSize);
  out.seamCalls = node.board().seamCalls();
  out.blocks = node.board().blocksRun();
  out.interrupts = node.board().interruptsTaken();
  out.end = node.now();
  return out;
}

// Threads that keep every core busy until the object goes.
class BusyMachine {
 public:
  BusyMachine() {
    // hardware_concurrency may return 0, which gives max(2, 1) = 2 threads; with 8 it gives 9, one
    // more than can run at once.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency() + 1);
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  ~BusyMachine() {
    // Must come before the joins, which would otherwise wait forever on the spinning loops.
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  // The threads hold this object's address.
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(NodeDeterminism, TheSameUpdateOnAnIdleAndABusyMachineGivesTheSameFramesFlashAndCounts) {
  const Outcome idle = RunUpdate();
  Outcome loaded;
  {
    BusyMachine busy;
    loaded = RunUpdate();
  }
  // 0x1404 bytes at up to 8 per frame need at least 641 data frames. Without this check two empty
  // records would compare equal.
  ASSERT_GT(idle.frames.size(), 100u) << "the update's frames were not seen";
  ASSERT_EQ(loaded.frames.size(), idle.frames.size());
  for (std::size_t i = 0; i < idle.frames.size(); ++i) {
    const bench::BusRecord& a = idle.frames[i];
    const bench::BusRecord& b = loaded.frames[i];
    // Times must match to the picosecond; the first mismatch ends the test, as later frames would
    // probably differ too.
    ASSERT_TRUE(a.frame == b.frame && a.sender == b.sender && a.start == b.start && a.end == b.end &&
                a.outcome == b.outcome)
        << "frame " << i << " differs: started at " << a.start << " ps idle, " << b.start << " ps loaded";
  }
  ASSERT_EQ(loaded.operations.size(), idle.operations.size());
  for (std::size_t i = 0; i < idle.operations.size(); ++i) {
    const bench::FlashOperation& a = idle.operations[i];
    const bench::FlashOperation& b = loaded.operations[i];
    EXPECT_TRUE(a.kind == b.kind && a.address == b.address && a.value == b.value && a.started == b.started &&
                a.finished == b.finished)
        << "flash operation " << i << " differs";
  }
  EXPECT_TRUE(loaded.flash == idle.flash) << "flash contents differ";
  EXPECT_EQ(loaded.seamCalls, idle.seamCalls);
  EXPECT_EQ(loaded.blocks, idle.blocks);
  EXPECT_EQ(loaded.interrupts, idle.interrupts);
  EXPECT_EQ(loaded.end, idle.end);
}

}  // namespace
}  // namespace node_test

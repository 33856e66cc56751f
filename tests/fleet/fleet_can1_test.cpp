// Both controllers of one instruction-level board (can_pair.elf: CAN0 sends
// 0x101, CAN1 0x102, each takes every frame into object 2): CAN1 on the bus
// of the CAN0s exchanges a frame with its own board's CAN0; on a second bus
// it reaches only that bus, and that bus's frames reach only CAN1.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board_images.h"
#include "chip/can.h"
#include "fleet.h"

using bench::BusRecord;
using bench::Can1Wiring;
using bench::CanController;
using bench::CanFrame;
using bench::Fleet;
using bench::FrameOutcome;
using bench::picosFromMillis;

namespace {

constexpr unsigned kReceiveObject = 2;

std::unique_ptr<bench::IsaFleetBoard> pairBoard(const std::string& name) {
  auto board = std::make_unique<bench::IsaFleetBoard>(name);
  bench::loadImage(board->isa(), {bench::defaultImageFolder() + "/can_pair.elf", std::nullopt});
  board->isa().powerOn();
  return board;
}

// The frame in the receive object, if a new one came.
std::optional<CanFrame> received(const CanController& can) {
  const CanController::MessageObject& o = can.object(kReceiveObject);
  if (!o.newData()) return std::nullopt;
  CanFrame f = o.extended() ? CanFrame::extendedId(o.id()) : CanFrame::standard(o.id());
  f.dlc = o.dlc();
  for (unsigned i = 0; i < 8; ++i) f.data[i] = o.data[i];
  return f;
}

std::string describe(const std::vector<BusRecord>& records) {
  std::ostringstream os;
  for (const auto& r : records) os << "  " << r.sender << " " << r.frame << " " << bench::toString(r.outcome) << "\n";
  return os.str();
}

}  // namespace

TEST(FleetCan1, OnTheBusOfItsOwnCan0TheTwoControllersExchangeAFrame) {
  auto board = pairBoard("pair");
  Fleet fleet;
  fleet.add(*board, Can1Wiring::Same);
  fleet.runFor(picosFromMillis(5));
  ASSERT_FALSE(board->isa().halted()) << *board->isa().halted();
  EXPECT_EQ(fleet.busCount(), 1u);

  const auto& records = fleet.bus().records();
  ASSERT_EQ(records.size(), 2u) << describe(records);
  EXPECT_EQ(records[0].sender, "pair");
  EXPECT_EQ(records[0].frame, CanFrame::standard(0x101, {0xC0}));
  EXPECT_EQ(records[1].sender, "pair.can1");
  EXPECT_EQ(records[1].frame, CanFrame::standard(0x102, {0xC1}));
  for (const auto& r : records) EXPECT_EQ(r.outcome, FrameOutcome::Delivered) << "each acknowledged the other";

  EXPECT_EQ(received(board->chip().can1()), CanFrame::standard(0x101, {0xC0})) << "CAN1 heard its own CAN0";
  EXPECT_EQ(received(board->chip().can0()), CanFrame::standard(0x102, {0xC1})) << "CAN0 heard its own CAN1";
  EXPECT_EQ(board->chip().can0().object(1).transmitRequested(), false);
  EXPECT_EQ(board->chip().can1().object(1).transmitRequested(), false);
}

TEST(FleetCan1, ASecondBusCarriesOnlyCan1sFramesAndItsFramesReachOnlyCan1) {
  auto board = pairBoard("pair");
  Fleet fleet;
  fleet.add(*board, Can1Wiring::Second);
  ASSERT_EQ(fleet.busCount(), 2u);
  // The test node on each bus acknowledges, so both frames go through.
  fleet.bus(0).setPeerAcknowledges(true);
  fleet.bus(1).setPeerAcknowledges(true);
  fleet.runFor(picosFromMillis(5));
  ASSERT_FALSE(board->isa().halted()) << *board->isa().halted();

  ASSERT_EQ(fleet.bus(0).records().size(), 1u) << describe(fleet.bus(0).records());
  EXPECT_EQ(fleet.bus(0).records()[0].sender, "pair");
  EXPECT_EQ(fleet.bus(0).records()[0].outcome, FrameOutcome::Delivered);
  ASSERT_EQ(fleet.bus(1).records().size(), 1u) << describe(fleet.bus(1).records());
  EXPECT_EQ(fleet.bus(1).records()[0].sender, "pair.can1");
  EXPECT_EQ(fleet.bus(1).records()[0].frame, CanFrame::standard(0x102, {0xC1}));
  EXPECT_LT(fleet.bus(1).records()[0].start, fleet.bus(0).records()[0].end)
      << "CAN1 waited for CAN0's frame on the other bus";
  EXPECT_EQ(received(board->chip().can0()), std::nullopt) << "bus 1's frame reached CAN0";
  EXPECT_EQ(received(board->chip().can1()), std::nullopt) << "bus 0's frame reached CAN1";

  // A frame from outside on each bus reaches that bus's controller only.
  fleet.bus(1).send(CanFrame::standard(0x202, {0x22}));
  fleet.runFor(picosFromMillis(2));
  EXPECT_EQ(received(board->chip().can1()), CanFrame::standard(0x202, {0x22}));
  EXPECT_EQ(received(board->chip().can0()), std::nullopt) << "bus 1's frame reached CAN0";
  fleet.bus(0).send(CanFrame::standard(0x201, {0x11}));
  fleet.runFor(picosFromMillis(2));
  EXPECT_EQ(received(board->chip().can0()), CanFrame::standard(0x201, {0x11}));
  EXPECT_EQ(received(board->chip().can1()), CanFrame::standard(0x202, {0x22})) << "bus 0's frame reached CAN1";
}

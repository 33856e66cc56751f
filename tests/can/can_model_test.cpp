// The controller model at register level: message RAM through the interface
// registers, acceptance filtering, object flags, the interrupt register, bit
// timing, test modes and what the model refuses.
#include <gtest/gtest.h>

#include "bus/can_frame.h"
#include "can_model_fixture.h"

using bench::CanFrame;
using bench::ModelFault;
using bench::picosFromMicros;
using namespace cantest;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so one test cannot rely on objects
// loaded by another. Where a test loops over independent rows it calls can.reset() itself, because
// the rows share that one object.
class CanModel : public CanModelFixture {};

TEST_F(CanModel, ResetValuesAreTheDatasheetOnes) {
  // INIT set means the controller starts off the bus. Tests that feed it frames therefore leave
  // INIT first, through run() or a CTL write without that bit.
  EXPECT_EQ(rd(CAN_O_CTL), CAN_CTL_INIT);
  EXPECT_EQ(rd(CAN_O_BIT), 0x2301u);
  EXPECT_EQ(rd(CAN_O_STS), 0u);
  EXPECT_EQ(rd(CAN_O_ERR), 0u);
  EXPECT_EQ(rd(CAN_O_INT), 0u);
  EXPECT_EQ(rd(CAN_O_IF1CRQ), 1u);
  EXPECT_EQ(rd(CAN_O_IF1MSK1), 0xFFFFu);
  EXPECT_EQ(rd(CAN_O_IF2MSK2), 0xFFFFu);
  EXPECT_EQ(rd(CAN_O_MSG1VAL) | rd(CAN_O_MSG2VAL), 0u);
  // 16 MHz with the reset timing (prescaler 2, 8 quanta) is 1 Mbit/s.
  EXPECT_EQ(can.bitRate(), 1'000'000u);
}

// A round trip through the interface registers: load() writes object 5 and fetch() reads it back.
// Object n has bit n - 1 in the summary registers, so object 5 shows as 1 << 4 in MSG1VAL.
TEST_F(CanModel, InterfaceRegistersMoveWholeObjectsBothWays) {
  ObjectImage o = extendedObject(0x1F028000, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE | 5);
  o.msk1 = 0x1234;
  o.msk2 = CAN_IF1MSK2_MXTD | 0x0ABC;
  o.data = {1, 2, 3, 4, 5, 6, 7, 8};
  load(5, o);

  const ObjectImage back = fetch(5);
  EXPECT_EQ(back.msk1, o.msk1);
  EXPECT_EQ(back.msk2, o.msk2);
  EXPECT_EQ(back.arb1, o.arb1);
  EXPECT_EQ(back.arb2, o.arb2);
  EXPECT_EQ(back.mctl, o.mctl);
  EXPECT_EQ(back.data, o.data);
  EXPECT_EQ(rd(CAN_O_MSG1VAL), 1u << 4);
  EXPECT_EQ(can.object(5).id(), 0x1F028000u);

  // A partial write moves only what the command mask names.
  ObjectImage other;
  // The two halves differ on purpose. The command mask names only DATAB, so the four 0xA bytes
  // must arrive while the 9s stay behind, and the zero arbitration words of `other` must not
  // overwrite the stored ones.
  other.data = {9, 9, 9, 9, 0xA, 0xA, 0xA, 0xA};
  load(5, other, CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_DATAB);
  const ObjectImage partial = fetch(5);
  EXPECT_EQ(partial.arb2, o.arb2);
  EXPECT_EQ(partial.data, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 0xA, 0xA, 0xA, 0xA}));
}

TEST_F(CanModel, SummaryRegistersFollowEveryObjectInBothHalves) {
  // The controller stays in INIT: requests stay pending, nothing is sent.
  struct Case {
    unsigned object;
    std::uint16_t mctl;
  };
  // Objects 1, 16, 17 and 32 are the edges of the two 16-bit halves, where a wrong shift or
  // register choice would show. Object 32 has no flags, so only MSGnVAL may change for it.
  const Case cases[] = {{1, CAN_IF1MCTL_TXRQST},
                        {16, CAN_IF1MCTL_NEWDAT | CAN_IF1MCTL_INTPND},
                        {17, CAN_IF1MCTL_INTPND},
                        {30, CAN_IF1MCTL_TXRQST | CAN_IF1MCTL_NEWDAT},
                        {32, 0}};
  std::uint32_t txrqst = 0, newdat = 0, intpnd = 0, msgval = 0;
  // Joins a register pair into one 32-bit word with object n at bit n - 1. The shift binds tighter
  // than the OR, so only the second register moves up: object 17 is bit 0 of the second register
  // and bit 16 here.
  auto pair = [this](std::uint32_t first, std::uint32_t second) { return rd(first) | rd(second) << 16; };
  // The expected masks accumulate and nothing is reset between passes, so each load is also
  // checked for leaving the bits of earlier objects alone.
  for (const Case& c : cases) {
    load(c.object, standardObject(0x100 + c.object, c.mctl));
    const std::uint32_t bit = 1u << (c.object - 1);
    msgval |= bit;
    if (c.mctl & CAN_IF1MCTL_TXRQST) txrqst |= bit;
    if (c.mctl & CAN_IF1MCTL_NEWDAT) newdat |= bit;
    if (c.mctl & CAN_IF1MCTL_INTPND) intpnd |= bit;
    EXPECT_EQ(pair(CAN_O_MSG1VAL, CAN_O_MSG2VAL), msgval) << "after object " << c.object;
    EXPECT_EQ(pair(CAN_O_TXRQ1, CAN_O_TXRQ2), txrqst) << "after object " << c.object;
    EXPECT_EQ(pair(CAN_O_NWDA1, CAN_O_NWDA2), newdat) << "after object " << c.object;
    EXPECT_EQ(pair(CAN_O_MSG1INT, CAN_O_MSG2INT), intpnd) << "after object " << c.object;
  }
  // Objects 16 and 17 both have INTPND at this point. The register holds an object number here,
  // not a bit mask.
  EXPECT_EQ(rd(CAN_O_INT), 16u) << "the lowest-numbered object with an interrupt";

  // Reading object 16 back with CLRINTPND and NEWDAT clears both.
  fetch(16, kReadAll | CAN_IF1CMSK_CLRINTPND | CAN_IF1CMSK_NEWDAT);
  // Bit 15 is object 16. NEWDAT of object 30 must survive, and the remaining interrupt is bit 16,
  // object 17, which is why the interrupt register moves on to 17.
  EXPECT_EQ(pair(CAN_O_NWDA1, CAN_O_NWDA2), newdat & ~(1u << 15));
  EXPECT_EQ(pair(CAN_O_MSG1INT, CAN_O_MSG2INT), 1u << 16);
  EXPECT_EQ(rd(CAN_O_INT), 17u);

  // Invalidating object 30 keeps its request but drops it from MSGnVAL.
  load(30, ObjectImage{}, CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_ARB);
  // The blank image has MSGVAL clear, and only the arbitration words are transferred. The control
  // word with TXRQST is not touched, so bit 29 leaves MSGnVAL but stays in the request registers.
  EXPECT_EQ(pair(CAN_O_MSG1VAL, CAN_O_MSG2VAL), msgval & ~(1u << 29));
  EXPECT_EQ(pair(CAN_O_TXRQ1, CAN_O_TXRQ2), txrqst);

  can.reset();
  EXPECT_EQ(pair(CAN_O_MSG1VAL, CAN_O_MSG2VAL) | pair(CAN_O_TXRQ1, CAN_O_TXRQ2) |
                pair(CAN_O_NWDA1, CAN_O_NWDA2) | pair(CAN_O_MSG1INT, CAN_O_MSG2INT) | rd(CAN_O_INT),
            0u);
}

// The message number is taken modulo 32, with 0 standing for 32. Number 0 therefore lands on
// object 32, bit 15 of MSG2VAL (0x8000), and 33 lands on object 1.
TEST_F(CanModel, MessageNumberZeroIsObject32AndNumbersAbove32Wrap) {
  load(0, standardObject(0x10));
  EXPECT_TRUE(can.object(32).valid());
  EXPECT_EQ(rd(CAN_O_MSG2VAL), 0x8000u);

  load(33, standardObject(0x11));
  EXPECT_TRUE(can.object(1).valid());
  EXPECT_EQ(can.object(1).id(), 0x11u);
}

// Times one read transfer on the second interface set to the picosecond. Writes made during BUSY
// must vanish rather than be queued, so the registers are compared again after the transfer has
// ended.
TEST_F(CanModel, ATransferKeepsBusyForSixClocksShowingOldContentsAndRefusingWrites) {
  ObjectImage o = standardObject(0x55);
  o.data = {0x34, 0x12};
  load(4, o);
  settle();
  // 16 MHz: six clocks are 375 ns.
  const bench::Picos start = timeline.now();
  wr(CAN_O_IF2CMSK, kReadAll);
  wr(CAN_O_IF2CRQ, 4);
  // The number just written is readable next to the BUSY bit, so code that polls this register has
  // to mask BUSY out instead of comparing the whole value.
  EXPECT_EQ(rd(CAN_O_IF2CRQ), CAN_IF2CRQ_BUSY | 4u);
  EXPECT_EQ(rd(CAN_O_IF2DA1), 0u) << "old contents while BUSY";
  wr(CAN_O_IF2CMSK, CAN_IF1CMSK_WRNRD);
  wr(CAN_O_IF2DA1, 0xBEEF);
  wr(CAN_O_IF2CRQ, 7);
  // 6 / 16 MHz = 375 ns = 375,000 ps. One picosecond earlier the set must still be busy, and at
  // exactly 375,000 it must be done, which pins the boundary from both sides.
  timeline.advanceTo(start + 375'000 - 1);
  EXPECT_EQ(rd(CAN_O_IF2CRQ) & CAN_IF2CRQ_BUSY, CAN_IF2CRQ_BUSY);
  EXPECT_EQ(rd(CAN_O_IF2ARB2), 0u);
  timeline.advanceTo(start + 375'000);
  EXPECT_EQ(rd(CAN_O_IF2CRQ), 4u) << "the write to IFnCRQ while BUSY was ignored";
  EXPECT_EQ(rd(CAN_O_IF2CMSK), kReadAll) << "so was the one to IFnCMSK";
  // Data byte 0 is the low byte of the register, so {0x34, 0x12} reads as 0x1234. The value also
  // shows that 0xBEEF, written during BUSY, did not replace the transferred data.
  EXPECT_EQ(rd(CAN_O_IF2DA1), 0x1234u);
  EXPECT_EQ(rd(CAN_O_IF2ARB2), o.arb2);
  EXPECT_FALSE(can.object(7).valid());
  EXPECT_EQ(rd(CAN_O_IF1CRQ) & CAN_IF1CRQ_BUSY, 0u) << "the other set was never busy";

  // The time is in CAN clocks: at 80 MHz six of them are 75 ns.
  clock.hz = 80'000'000;
  // The command mask still holds kReadAll, because the write made during BUSY was dropped, so this
  // starts the same read again. 6 / 80 MHz = 75 ns = 75,000 ps.
  wr(CAN_O_IF2CRQ, 4);
  timeline.advanceTo(timeline.now() + 74'999);
  EXPECT_NE(rd(CAN_O_IF2CRQ) & CAN_IF2CRQ_BUSY, 0u);
  timeline.advanceTo(timeline.now() + 1);
  EXPECT_EQ(rd(CAN_O_IF2CRQ) & CAN_IF2CRQ_BUSY, 0u);
}

// The order matters to a receiver: it learns from the fetched MCTL whether the data is new. If the
// flags were cleared before the copy, the fetched word would show neither NEWDAT nor INTPND even
// though a frame had arrived.
TEST_F(CanModel, ReadCopiesFlagsBeforeClearingThem) {
  run();
  load(3, standardObject(0x101, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE));
  can.frameReceived(CanFrame::standard(0x101, {0xAA}));
  ASSERT_EQ(rd(CAN_O_MSG1INT), 1u << 2);
  ASSERT_EQ(rd(CAN_O_NWDA1), 1u << 2);

  const ObjectImage got = fetch(3, kReadAll | CAN_IF1CMSK_CLRINTPND | CAN_IF1CMSK_NEWDAT);
  EXPECT_NE(got.mctl & CAN_IF1MCTL_NEWDAT, 0);
  EXPECT_NE(got.mctl & CAN_IF1MCTL_INTPND, 0);
  EXPECT_EQ(got.data[0], 0xAA);
  EXPECT_EQ(rd(CAN_O_MSG1INT), 0u);
  EXPECT_EQ(rd(CAN_O_NWDA1), 0u);
}

TEST_F(CanModel, WriteDirectionSetsTxrqstAndIgnoresClrIntPnd) {
  load(2, standardObject(0x20, CAN_IF1MCTL_EOB | CAN_IF1MCTL_INTPND));
  settle();
  // Neither the control word nor the data is named, so the changes come from the command mask
  // alone. In the write direction its TXRQST request sets NEWDAT along with TXRQST, while
  // CLRINTPND has no effect and the INTPND loaded before stays.
  wr(CAN_O_IF1CMSK, CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_TXRQST | CAN_IF1CMSK_CLRINTPND);
  wr(CAN_O_IF1CRQ, 2);
  EXPECT_EQ(rd(CAN_O_TXRQ1), 1u << 1);
  EXPECT_EQ(rd(CAN_O_NWDA1), 1u << 1);
  EXPECT_EQ(rd(CAN_O_MSG1INT), 1u << 1);
}

// One object offered one frame. Acceptance is read from the object's NEWDAT flag after the frame.
struct FilterCase {
  const char* what;
  ObjectImage object;
  CanFrame frame;
  bool accepted;
};

TEST_F(CanModel, AcceptanceFilteringByIdentifierMaskFormatAndDirection) {
  const ObjectImage exact29 = extendedObject(0x1F028000);
  // Mask 0 compares no identifier bit, and without MXTD and MDIR neither the format nor the
  // direction counts. The next object adds MDIR alone, so a remote frame is the case that
  // separates the two.
  const ObjectImage all = withStandardMask(standardObject(0), 0);
  const ObjectImage all29Dir = withStandardMask(standardObject(0), 0, CAN_IF1MSK2_MDIR);
  // Without a mask the identifier, the format and the direction must all match. masked11 compares
  // the same eleven identifier bits but, lacking MXTD, lets an extended frame in.
  const ObjectImage exact11 = standardObject(0x101);
  const ObjectImage masked11 = withStandardMask(standardObject(0x101), 0x7FF);
  const ObjectImage masked11Xtd = withStandardMask(standardObject(0x101), 0x7FF, CAN_IF1MSK2_MXTD);
  const ObjectImage ignoreBit0 = withStandardMask(standardObject(0x100), 0x7FE);
  ObjectImage invalid = exact11;
  // The operand of ~ is promoted to int, so the result is cast back to the 16 bits of the register
  // before the AND.
  invalid.arb2 &= static_cast<std::uint16_t>(~CAN_IF1ARB2_MSGVAL);
  const ObjectImage transmit = transmitting(standardObject(0x101), {});

  // A standard identifier sits in bits 28:18 of the arbitration words. So 0x101 << 18 = 0x04040000
  // is the extended frame whose top bits equal standard 0x101, and 0x1F028000 >> 18 = 0x7C0 is the
  // opposite case. With mask 0x7FE bit 0 is ignored: 0x100 and 0x101 pass, 0x102 differs in bit 1
  // and fails.
  const FilterCase cases[] = {
      {"29-bit object takes its identifier", exact29, CanFrame::extendedId(0x1F028000, {2}), true},
      {"29-bit object, one bit off", exact29, CanFrame::extendedId(0x1F028001, {2}), false},
      {"29-bit object, standard frame with the same top bits", exact29,
       CanFrame::standard(0x1F028000 >> 18, {2}), false},
      {"mask 0 takes a standard frame", all, CanFrame::standard(0x001), true},
      {"mask 0 takes an extended frame", all, CanFrame::extendedId(0x1FFFFFFF, {1}), true},
      {"mask 0 without MDIR takes a remote frame", all, CanFrame::remoteRequest(5, false, 0), true},
      {"mask 0 with MDIR refuses a remote frame", all29Dir, CanFrame::remoteRequest(5, false, 0),
       false},
      {"0x101 takes 0x101", exact11, CanFrame::standard(0x101, {1}), true},
      {"0x101 refuses 0x100", exact11, CanFrame::standard(0x100, {1}), false},
      {"0x101 refuses 0x102", exact11, CanFrame::standard(0x102, {1}), false},
      {"0x101 refuses extended 0x101", exact11, CanFrame::extendedId(0x101, {1}), false},
      {"0x101 refuses extended with 0x101 in ID 28:18", exact11, CanFrame::extendedId(0x04040000, {1}),
       false},
      {"0x101 refuses a remote 0x101", exact11, CanFrame::remoteRequest(0x101, false, 1), false},
      {"masked 0x101 without MXTD takes extended 0x0404xxxx", masked11,
       CanFrame::extendedId(0x04040123, {1}), true},
      {"masked 0x101 with MXTD refuses extended", masked11Xtd, CanFrame::extendedId(0x04040000, {1}),
       false},
      {"mask 0x7FE takes 0x100", ignoreBit0, CanFrame::standard(0x100), true},
      {"mask 0x7FE takes 0x101", ignoreBit0, CanFrame::standard(0x101), true},
      {"mask 0x7FE refuses 0x102", ignoreBit0, CanFrame::standard(0x102), false},
      {"invalid object takes nothing", invalid, CanFrame::standard(0x101), false},
      {"transmit object refuses a data frame", transmit, CanFrame::standard(0x101, {1}), false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, NEWDAT from an accepted row would still be set in the next one. Reset
    // also brings INIT back, so run() has to follow it before the frame is offered.
    can.reset();
    run();
    load(1, c.object);
    can.frameReceived(c.frame);
    EXPECT_EQ(can.object(1).newData(), c.accepted) << "frame " << c.frame;
  }
}

// What the object that a remote frame matches does with it, by direction,
// RMTEN and the mask.
TEST_F(CanModel, RemoteFramesByDirectionRemoteEnableAndMask) {
  struct Case {
    const char* what;
    ObjectImage object;
    bool newData;       // stored like a data frame
    bool transmitting;  // TXRQST afterwards
    std::uint8_t dlc;   // length code afterwards
  };
  const ObjectImage rx = extendedObject(0x1F020080, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE);
  ObjectImage rxMasked = rx;
  // 0xFF3F leaves identifier bits 6 and 7 out of the comparison, and 0x1FFF compares the upper
  // thirteen. MXTD makes the format count. MDIR is left out here, so the direction is not compared
  // and a remote frame can match this receive object.
  rxMasked.msk1 = 0xFF3F;
  rxMasked.msk2 = CAN_IF1MSK2_MXTD | 0x1FFF;
  rxMasked.mctl |= CAN_IF1MCTL_UMASK;
  ObjectImage rxMaskedDir = rxMasked;
  rxMaskedDir.msk2 |= CAN_IF1MSK2_MDIR;
  const ObjectImage tx = transmitting(extendedObject(0x1F020080), {1, 2, 3});
  ObjectImage txRemoteEnabled = tx;
  txRemoteEnabled.mctl |= CAN_IF1MCTL_RMTEN;
  // This mask compares the full identifier, so the frame matches either way. What changes is the
  // treatment: with UMASK and without RMTEN the remote frame is stored in a transmit object and
  // cancels its pending request.
  ObjectImage txMasked = tx;
  txMasked.msk1 = 0xFFFF;
  txMasked.msk2 = 0x1FFF;
  txMasked.mctl |= CAN_IF1MCTL_UMASK;
  ObjectImage txMaskedPending = txMasked;
  txMaskedPending.mctl |= CAN_IF1MCTL_TXRQST;
  ObjectImage txPending = tx;
  txPending.mctl |= CAN_IF1MCTL_TXRQST;

  const Case cases[] = {
      {"receive object without mask: direction compared, refused", rx, false, false, 0},
      {"receive object, mask without MDIR: stored like data, old bytes kept", rxMasked, true, false, 8},
      {"receive object, mask with MDIR: refused", rxMaskedDir, false, false, 0},
      {"transmit object with RMTEN: its request is set", txRemoteEnabled, false, true, 3},
      {"transmit object without RMTEN or mask: ignored", tx, false, false, 3},
      {"transmit object without RMTEN or mask: its pending request stays", txPending, false, true, 3},
      {"transmit object without RMTEN, with mask: stored, request dropped", txMaskedPending, true, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    can.reset();
    run();  // without a bus a request stays pending
    ObjectImage object = c.object;
    // The same eight known bytes go into each object, whatever the table row holds, so a later
    // change to the data can only come from the remote frame. The length code is not touched:
    // transmit rows start with 3.
    object.data = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};  // the frame before
    load(1, object);
    can.frameReceived(CanFrame::remoteRequest(0x1F020080, true, 8));

    const bench::CanController::MessageObject& o = can.object(1);
    EXPECT_EQ(o.newData(), c.newData);
    EXPECT_EQ(o.transmitRequested(), c.transmitting);
    // Where the frame is stored, its length code 8 replaces the object's. Where it is refused or
    // only triggers a transmission, the code loaded with the object remains.
    EXPECT_EQ(o.dlc(), c.dlc);
    EXPECT_EQ(o.data, object.data) << "a remote frame brings no data";
    if (c.newData) {
      EXPECT_EQ(o.interruptPending(), (c.object.mctl & CAN_IF1MCTL_RXIE) != 0);
    }
  }
}

TEST_F(CanModel, LowestMatchingObjectTakesTheFrameAndASecondOneIsMarkedLost) {
  run();
  // Objects 3 and 7 would both match any frame. Both carry the end-of-buffer flag, so object 3
  // does not hand a second frame on to object 7 even while its own NEWDAT is set.
  load(3, withStandardMask(standardObject(0), 0));
  load(7, withStandardMask(standardObject(0), 0));
  can.frameReceived(CanFrame::standard(0x55, {1}));
  EXPECT_TRUE(can.object(3).newData());
  EXPECT_FALSE(can.object(7).newData());
  EXPECT_FALSE(can.object(3).lost());
  EXPECT_EQ(can.object(3).id(), 0x55u) << "a masked object stores the received identifier";

  can.frameReceived(CanFrame::standard(0x56, {2}));
  // NEWDAT from the first frame was never cleared, so storing 0x56 sets MSGLST and replaces the
  // data: byte 0 goes from 1 to 2.
  EXPECT_TRUE(can.object(3).lost());
  EXPECT_EQ(can.object(3).data[0], 2);
  EXPECT_FALSE(can.object(7).newData()) << "an end-of-buffer object is overwritten";

  // Reading clears NEWDAT; the next frame is not a loss; MSGLST stays until written.
  fetch(3, kReadAll | CAN_IF1CMSK_NEWDAT);
  can.frameReceived(CanFrame::standard(0x57, {3}));
  EXPECT_TRUE(can.object(3).newData());
}

// Object 3 lacks EOB and object 4 has it, which makes them a two-entry FIFO. Frame 1 fills object
// 3. Frame 2 finds NEWDAT set there and goes to object 4. Frame 3 finds both full and overwrites
// object 4, the last one, so bytes 1 and 3 remain, frame 2 is gone and only object 4 is marked
// lost.
TEST_F(CanModel, FifoMembersPassFramesOnUntilTheLastIsFull) {
  run();
  ObjectImage first = withStandardMask(standardObject(0), 0);
  first.mctl &= static_cast<std::uint16_t>(~CAN_IF1MCTL_EOB);
  load(3, first);
  load(4, withStandardMask(standardObject(0), 0));
  for (std::uint8_t i = 1; i <= 3; ++i) {
    can.frameReceived(CanFrame::standard(0x10, {i}));
  }
  EXPECT_EQ(can.object(3).data[0], 1);
  EXPECT_FALSE(can.object(3).lost());
  EXPECT_EQ(can.object(4).data[0], 3);
  EXPECT_TRUE(can.object(4).lost());
}

TEST_F(CanModel, LengthCodesAbove8AreKeptWithEightDataBytes) {
  run();
  load(1, standardObject(0x101));
  CanFrame f = CanFrame::standard(0x101, {1, 2, 3, 4, 5, 6, 7, 8});
  // The length field has four bits, and classic CAN treats codes 9 to 15 as eight bytes. The code
  // is set by hand because the eight bytes given to the constructor function do not lead to 12.
  f.dlc = 12;
  can.frameReceived(f);
  const ObjectImage got = fetch(1);
  EXPECT_EQ(got.mctl & CAN_IF1MCTL_DLC_M, 12);
  EXPECT_EQ(got.data, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(CanModel, InterruptRegisterGivesStatusFirstThenTheLowestPendingObject) {
  run(CAN_CTL_IE | CAN_CTL_SIE);
  // Object 4 is loaded first and its frame arrives first, so the 2 read from the interrupt
  // register below shows that the object number decides, not the order of arrival.
  load(4, standardObject(0x4, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE));
  load(2, standardObject(0x2, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE));
  EXPECT_FALSE(lines.asserted(kCan0Irq));

  can.frameReceived(CanFrame::standard(0x4));
  can.frameReceived(CanFrame::standard(0x2));
  EXPECT_TRUE(lines.asserted(kCan0Irq));
  EXPECT_EQ(rd(CAN_O_INT), 0x8000u) << "RXOK with SIE is a status interrupt";
  // This read has a side effect the next line depends on: it ends the status interrupt, which
  // hides the object numbers for as long as it is pending.
  EXPECT_EQ(rd(CAN_O_STS) & CAN_STS_RXOK, CAN_STS_RXOK);
  EXPECT_EQ(rd(CAN_O_INT), 2u) << "reading the status ends the status interrupt";
  EXPECT_EQ(rd(CAN_O_MSG1INT), (1u << 1) | (1u << 3));

  // The mask asks for no contents, only for the interrupt flag to be cleared. The line stays high
  // until the last source is gone, here after object 4.
  fetch(2, CAN_IF1CMSK_CLRINTPND);
  EXPECT_EQ(rd(CAN_O_INT), 4u);
  fetch(4, CAN_IF1CMSK_CLRINTPND);
  EXPECT_EQ(rd(CAN_O_INT), 0u);
  EXPECT_FALSE(lines.asserted(kCan0Irq));
}

TEST_F(CanModel, StatusInterruptNeedsSieAndTheLineNeedsIe) {
  run();
  load(1, standardObject(0x1, CAN_IF1MCTL_EOB | CAN_IF1MCTL_RXIE));
  can.frameReceived(CanFrame::standard(0x1));
  EXPECT_EQ(rd(CAN_O_INT), 1u) << "no SIE: no status interrupt";
  EXPECT_FALSE(lines.asserted(kCan0Irq)) << "no IE: the line stays low";
  // No new frame arrives here. Setting IE alone must raise the line for the interrupt that is
  // already pending.
  wr(CAN_O_CTL, CAN_CTL_IE);
  EXPECT_TRUE(lines.asserted(kCan0Irq));
}

TEST_F(CanModel, StatusWritesSetTheErrorCodeAndOnlyClearTheOkBits) {
  run();
  // No object is loaded, so nothing stores this frame, yet RXOK is set. Writing 1 to RXOK then
  // leaves it as it was, writing 1 to TXOK does not set it, and writing 0 clears.
  can.frameReceived(CanFrame::standard(0x1));
  wr(CAN_O_STS, CAN_STS_LEC_NOEVENT | CAN_STS_RXOK | CAN_STS_TXOK);
  EXPECT_EQ(rd(CAN_O_STS), CAN_STS_RXOK | CAN_STS_LEC_NOEVENT) << "TXOK cannot be set by a write";
  wr(CAN_O_STS, 0);
  EXPECT_EQ(rd(CAN_O_STS), 0u);
}

struct RateCase {
  std::uint32_t clockHz;
  std::uint16_t bit;
  std::uint16_t brpe;
  std::uint32_t rate;
};

TEST_F(CanModel, BitRateFollowsTheTimingRegistersAndTheSystemClock) {
  // BIT holds each value minus one: the top hex digit is the second segment, the next the first
  // segment, the low six bits the prescaler. 0x3A07 gives 4, 11 and 8, so 1 + 11 + 4 = 16 quanta
  // and 16 MHz / 8 / 16 = 125 kbit/s. BRPE extends the prescaler above those six bits: 6 * 64 + 15
  // + 1 = 400, and 80 MHz / 400 / 20 = 10 kbit/s.
  const RateCase cases[] = {
      {16'000'000, 0x2301, 0, 1'000'000},  // reset timing
      {16'000'000, 0x3A07, 0, 125'000},    // prescaler 8, 1+11+4 quanta
      {80'000'000, 0x4D1F, 0, 125'000},    // prescaler 32, 1+14+5 quanta
      {80'000'000, 0x4D0F, 6, 10'000},     // prescaler 400 through BRPE, 20 quanta
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clockHz << " Hz, BIT 0x" << std::hex << c.bit);
    can.reset();
    clock.hz = c.clockHz;
    // The timing registers accept writes only with CCE set, and the reset above has cleared it, so
    // each row has to set it again.
    wr(CAN_O_CTL, CAN_CTL_INIT | CAN_CTL_CCE);
    wr(CAN_O_BIT, c.bit);
    wr(CAN_O_BRPE, c.brpe);
    EXPECT_EQ(can.bitRate(), c.rate);
    // The length of one bit in picoseconds: 10^12 / 125,000 = 8,000,000 ps, or 8 us.
    EXPECT_EQ(can.bitTimes(1), bench::kPicosPerSecond / c.rate);
  }

  // Without CCE the timing registers keep their value.
  can.reset();
  wr(CAN_O_CTL, CAN_CTL_INIT);
  wr(CAN_O_BIT, 0x3A07);
  EXPECT_EQ(rd(CAN_O_BIT), 0x2301u);
}

TEST_F(CanModel, AccessWithTheClockGatedIsABusErrorNamingTheAddress) {
  clock.clocked = false;
  // Caught by hand instead of with EXPECT_THROW because the address and the text are examined.
  // FAIL() returns from the test if the read comes back normally.
  try {
    rd(CAN_O_TXRQ1);
    FAIL() << "no fault";
  } catch (const bench::BusError& e) {
    EXPECT_EQ(e.address(), 0x40040100u) << "the processor's BusFault reports this address";
    EXPECT_NE(std::string(e.what()).find("0x40040100"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("clock"), std::string::npos) << e.what();
  }
  EXPECT_THROW(wr(CAN_O_CTL, 0), bench::BusError);
}

TEST_F(CanModel, WhatIsNotModelledIsRefusedLoudly) {
  // These offsets raise ModelFault, not the BusError of a gated clock, so a test can tell an
  // access the model does not support from one the processor would report as a bus fault.
  EXPECT_THROW(rd(0x1C), ModelFault);
  EXPECT_THROW(wr(0x200, 0), ModelFault);
  // Misaligned halfword and word accesses, on a register that exists.
  EXPECT_THROW(can.read(CAN_O_BIT + 1, 2), ModelFault);
  // Offset + 2 is aligned for a halfword, which ByteAndHalfwordAccessesReachTheSixteenBitRegisters
  // reads as 0, but not for a word.
  EXPECT_THROW(can.read(CAN_O_BIT + 2, 4), ModelFault);
  EXPECT_THROW(can.write(CAN_O_BIT + 1, 0, 4), ModelFault);
}

TEST_F(CanModel, ByteAndHalfwordAccessesReachTheSixteenBitRegisters) {
  // Halfword and byte writes to the timing register, one lane at a time.
  wr(CAN_O_CTL, CAN_CTL_INIT | CAN_CTL_CCE);
  can.write(CAN_O_BIT, 0x3A07, 2);
  EXPECT_EQ(rd(CAN_O_BIT), 0x3A07u);
  // The byte at + 1 is bits 15:8 and the one at + 0 is bits 7:0, and each write keeps the other
  // lane: 0x3A07 becomes 0x1207, then 0x1203.
  can.write(CAN_O_BIT + 1, 0x12, 1);
  EXPECT_EQ(rd(CAN_O_BIT), 0x1207u);
  can.write(CAN_O_BIT, 0x03, 1);
  EXPECT_EQ(rd(CAN_O_BIT), 0x1203u);
  EXPECT_EQ(can.read(CAN_O_BIT + 1, 1), 0x12u);
  EXPECT_EQ(can.read(CAN_O_BIT + 2, 2), 0u) << "the upper halfword reads 0";

  // An object built with byte writes; the transfer starts with the write of
  // the message number's byte, not with one to the byte above it.
  settle();
  can.write(CAN_O_IF1CMSK, kWriteAll, 1);
  // MSGVAL is the top bit of the 16-bit register, so it is shifted down by eight to fit the upper
  // byte lane.
  can.write(CAN_O_IF1ARB2 + 1, CAN_IF1ARB2_MSGVAL >> 8, 1);
  can.write(CAN_O_IF1ARB2, 0x44, 1);
  can.write(CAN_O_IF1MCTL, 2, 1);
  can.write(CAN_O_IF1DA1 + 1, 0xBE, 1);
  // 0x80 in this lane is where BUSY reads back. Writing it must neither set BUSY nor start a
  // transfer, and the message number keeps its reset value 1.
  can.write(CAN_O_IF1CRQ + 1, 0x80, 1);
  EXPECT_EQ(rd(CAN_O_IF1CRQ), 1u) << "no transfer from the upper byte";
  can.write(CAN_O_IF1CRQ, 9, 1);
  EXPECT_NE(rd(CAN_O_IF1CRQ) & CAN_IF1CRQ_BUSY, 0u);
  EXPECT_EQ(can.object(9).arb2, CAN_IF1ARB2_MSGVAL | 0x44);
  EXPECT_EQ(can.object(9).dlc(), 2);
  EXPECT_EQ(can.object(9).data[1], 0xBE);

  // A byte read of the status register ends the status interrupt too.
  wr(CAN_O_CTL, CAN_CTL_SIE);
  can.frameReceived(CanFrame::standard(0x7FF));
  ASSERT_TRUE(can.statusInterruptPending());
  EXPECT_EQ(can.read(CAN_O_STS + 1, 1), 0u);
  EXPECT_EQ(can.read(CAN_O_STS, 1), CAN_STS_RXOK);
  EXPECT_FALSE(can.statusInterruptPending());
}

TEST_F(CanModel, TestRegisterIsWritableOnlyInTestModeAndClearsWhenItEnds) {
  // Outside test mode the write is dropped. The RX bit reads 1 throughout, so the expected values
  // include it even where no test bit is set.
  wr(CAN_O_TST, CAN_TST_LBACK);
  EXPECT_EQ(rd(CAN_O_TST), CAN_TST_RX) << "ignored outside test mode";
  wr(CAN_O_CTL, CAN_CTL_TEST);
  wr(CAN_O_TST, CAN_TST_LBACK);
  EXPECT_EQ(rd(CAN_O_TST), CAN_TST_RX | CAN_TST_LBACK);
  EXPECT_TRUE(can.loopback());
  // Clearing TEST must also drop LBACK. Otherwise a controller that had left test mode would go on
  // hearing itself.
  wr(CAN_O_CTL, 0);
  EXPECT_EQ(rd(CAN_O_TST), CAN_TST_RX);
  EXPECT_FALSE(can.loopback());
}

TEST_F(CanModel, LoopbackReceivesTheOwnFrameWithoutABusAfterItsBitTime) {
  wr(CAN_O_CTL, CAN_CTL_TEST);
  wr(CAN_O_TST, CAN_TST_LBACK);
  ObjectImage catchAll = withStandardMask(standardObject(0), 0);
  catchAll.mctl |= CAN_IF1MCTL_RXIE;
  load(1, catchAll);
  load(2, transmitting(standardObject(0x001), {5, 0, 0, 0}), kWriteAll | CAN_IF1CMSK_TXRQST);
  const bench::Picos requested = timeline.now();
  ASSERT_EQ(rd(CAN_O_TXRQ1), 1u << 1);

  // Standard, 4 bytes, this payload: 66 bits + 8 stuff bits; valid at the
  // end of end of frame, 84 bits = 84 us at 1 Mbit/s.
  timeline.advanceTo(requested + picosFromMicros(84) - 1);
  // The 66 bits are 34 of frame fields plus 32 of data. With 8 stuff bits that makes 74, and the
  // CRC delimiter, the acknowledge slot and delimiter and seven end-of-frame bits bring it to 84.
  EXPECT_FALSE(can.object(1).newData());
  timeline.advanceTo(requested + picosFromMicros(84));
  EXPECT_TRUE(can.object(1).newData());
  EXPECT_EQ(rd(CAN_O_TXRQ1), 0u);
  EXPECT_EQ(can.object(1).id(), 1u);
  EXPECT_EQ(can.object(1).data[0], 5);
  EXPECT_EQ(can.object(1).dlc(), 4);
  // The LEC mask is part of the comparison while no error code is expected, so a missing
  // acknowledgement from another node must not count as an error in loopback.
  EXPECT_EQ(rd(CAN_O_STS) & (CAN_STS_TXOK | CAN_STS_RXOK | CAN_STS_LEC_M),
            CAN_STS_TXOK | CAN_STS_RXOK);
  EXPECT_EQ(can.loopbackFrames(), 1u);
}

TEST_F(CanModel, WithoutABusATransmissionStaysPending) {
  run();
  load(1, transmitting(standardObject(0x7), {1}), kWriteAll | CAN_IF1CMSK_TXRQST);
  // 10 ms is 10,000 bit times at the reset rate, far longer than one frame needs. A zero status
  // shows neither success nor an error code.
  timeline.advanceTo(bench::picosFromMillis(10));
  EXPECT_EQ(rd(CAN_O_TXRQ1), 1u);
  EXPECT_EQ(rd(CAN_O_STS), 0u);
}

}  // namespace

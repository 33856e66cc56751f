// The CAN driver operations running as firmware on a board, against the
// controller model and a bus.
//
// The program is a small console: the test leaves a request in a global,
// runs the board until the program has carried it out, and looks at the
// result, the chip and the bus. So a test reads like the datasheet's
// sequences: configure, send, poll status, check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bus/can_bus.h"
#include "chip/can.h"
#include "driverlib/can.h"
#include "driverlib/sysctl.h"
#include "hw/hw_reg.h"
#include "inc/hw_can.h"
#include "inc/hw_memmap.h"
#include "runner/board.h"

using bench::Board;
using bench::CanBus;
using bench::CanFrame;
using bench::FrameOutcome;
using bench::Picos;
using bench::picosFromMillis;

namespace {

// --- the program ----------------------------------------------------------------

enum Command : uint32_t {
  // This is 0, so a zeroed request counts as idle. The console stores it again after each command,
  // which is how the test learns that the command is done.
  kIdle,
  kInit,        // CANInit, CANBitRateSet(clock, arg0), CANEnable; result: the rate
  kBitRate,     // CANBitRateSet(arg0, arg1)
  kSet,         // CANMessageSet(arg0, &msg, arg1)
  kSetAsGiven,  // CANMessageSet(arg0, &msg, arg1) with msg's data pointer as the test left it
  kGet,         // CANMessageGet(arg0, &msg, arg1)
  kClear,       // CANMessageClear(arg0)
  kIntEnable,   // CANIntEnable(arg0)
  kIntStatus,   // CANIntStatus(arg0)
  kIntClear,    // CANIntClear(arg0)
  kStatusGet,   // CANStatusGet(arg0)
  kErrCntr,     // CANErrCntrGet: result passive, rx, tx
  kWrite,       // HWREG(arg0) = arg1
  kRead,        // HWREG(arg0)
  kClock,       // CAN0's clock on (arg0 1) or off
};

// The mailbox between test and program. The test fills arguments, message and data first and the
// command last; the console works on them and sets the command back to kIdle. Only the command is
// volatile, as it is what both sides poll.
struct Request {
  volatile uint32_t ui32Command;
  uint32_t pui32Arg[2];
  tCANMsgObject sMsg;
  uint8_t pui8Data[16];  // 8 for the driver, 8 more that must stay untouched
  // Commands that return nothing leave this as it was, so it has meaning only after a command that
  // writes it.
  uint32_t ui32Result;
  uint32_t ui32Rx;
  uint32_t ui32Tx;
};

Request g_sRequest;
// ConsoleMain reads this once, before its loop, so a test has to set it before it starts the
// board.
uint32_t g_ui32ClockConfig;  // 0 keeps the reset clock (16 MHz)

// Carries out one request with the driver and leaves the outcome in the same structure. It does
// not touch the command; ConsoleMain marks it done after the return.
void Execute(Request *psReq) {
  const uint32_t ui32A = psReq->pui32Arg[0];
  const uint32_t ui32B = psReq->pui32Arg[1];
  switch (psReq->ui32Command) {
    case kInit:
      CANInit(CAN0_BASE);
      // The rate is computed from the clock the chip really runs at, and it is set before
      // CANEnable lets the controller join the bus. The result is the rate the driver reports, 0
      // if it refused.
      psReq->ui32Result = CANBitRateSet(CAN0_BASE, SysCtlClockGet(), ui32A);
      CANEnable(CAN0_BASE);
      break;
    case kBitRate:
      psReq->ui32Result = CANBitRateSet(CAN0_BASE, ui32A, ui32B);
      break;
    case kSet:
      // message() leaves the data pointer null, so kSet and kGet point it at the request's own
      // buffer. kSetAsGiven skips this step for the test that needs a pointer of its own.
      psReq->sMsg.pui8MsgData = psReq->pui8Data;
      CANMessageSet(CAN0_BASE, ui32A, &psReq->sMsg, (tMsgObjType)ui32B);
      break;
    case kSetAsGiven:
      CANMessageSet(CAN0_BASE, ui32A, &psReq->sMsg, (tMsgObjType)ui32B);
      break;
    case kGet:
      psReq->sMsg.pui8MsgData = psReq->pui8Data;
      CANMessageGet(CAN0_BASE, ui32A, &psReq->sMsg, ui32B != 0);
      break;
    case kClear:
      CANMessageClear(CAN0_BASE, ui32A);
      break;
    case kIntEnable:
      CANIntEnable(CAN0_BASE, ui32A);
      break;
    case kIntStatus:
      psReq->ui32Result = CANIntStatus(CAN0_BASE, (tCANIntStsReg)ui32A);
      break;
    case kIntClear:
      CANIntClear(CAN0_BASE, ui32A);
      break;
    case kStatusGet:
      psReq->ui32Result = CANStatusGet(CAN0_BASE, (tCANStsReg)ui32A);
      break;
    case kErrCntr:
      psReq->ui32Result = CANErrCntrGet(CAN0_BASE, &psReq->ui32Rx, &psReq->ui32Tx);
      break;
    case kWrite:
      HWREG(ui32A) = ui32B;
      break;
    case kRead:
      psReq->ui32Result = HWREG(ui32A);
      break;
    case kClock:
      if (ui32A) {
        SysCtlPeripheralEnable(SYSCTL_PERIPH_CAN0);
      } else {
        // With the clock off, any access to the controller is a fault in the model, which lets a
        // test prove that a driver call made none.
        SysCtlPeripheralDisable(SYSCTL_PERIPH_CAN0);
      }
      break;
    default:
      break;
  }
}

// Sets the clock first, then switches the controller on and waits until it is ready, and only then
// takes commands. A command left by the test before this point simply waits in the request.
int ConsoleMain(void) {
  if (g_ui32ClockConfig != 0) {
    SysCtlClockSet(g_ui32ClockConfig);
  }
  SysCtlPeripheralEnable(SYSCTL_PERIPH_CAN0);
  while (!SysCtlPeripheralReady(SYSCTL_PERIPH_CAN0)) {
  }
  for (;;) {
    if (g_sRequest.ui32Command == kIdle) {
      // SysCtlDelay takes three cycles a count, so an idle pass costs about 30 cycles, just under
      // 2 µs at 16 MHz. A new command is therefore noticed quickly.
      SysCtlDelay(10);
      continue;
    }
    Execute(&g_sRequest);
    // Has to follow Execute: call() stops the board as soon as it sees kIdle and then reads the
    // results.
    g_sRequest.ui32Command = kIdle;
  }
}

// --- the test side ----------------------------------------------------------------

tCANMsgObject message(uint32_t id, uint32_t flags, uint32_t len, uint32_t mask = 0) {
  // Fills in each field so that no test hands the driver an indeterminate value. The data pointer
  // stays null until Execute sets it.
  tCANMsgObject m;
  m.ui32MsgID = id;
  m.ui32MsgIDMask = mask;
  m.ui32Flags = flags;
  m.ui32MsgLen = len;
  m.pui8MsgData = nullptr;
  return m;
}

class CanDriver : public ::testing::Test {
 protected:
  // Declared before the bus, so it is destroyed after it. The bus runs on the board's timeline and
  // needs it until its own end.
  Board board;
  // Created in startConsole(), as the rate is chosen there and the loopback test runs without a
  // bus.
  std::unique_ptr<CanBus> bus;

  bench::CanController& can() { return board.chip().can0(); }

  // Starts the console; with a bus rate, on a bus of that rate.
  void startConsole(uint32_t busRate = 125'000) {
    board.start(bench::Program{"can_console", [] { ConsoleMain(); }, {}});
    // A rate of 0 leaves the controller unattached and bus null, so such a test must not use bus.
    if (busRate != 0) {
      bus = std::make_unique<CanBus>(board.chip().timeline(), busRate);
      bus->attach(can(), "CAN0");
    }
  }

  // Posts a command, runs the board until the console has finished it, and returns the result
  // field. Virtual time moves on during the call, so a frame under way progresses. For a command
  // without a result the return value is left over from an earlier one.
  uint32_t call(Command c, uint32_t a = 0, uint32_t b = 0) {
    g_sRequest.pui32Arg[0] = a;
    g_sRequest.pui32Arg[1] = b;
    // Written last: from here on the console may pick the request up, so the arguments must
    // already be in place.
    g_sRequest.ui32Command = c;
    const bool done = board.runUntil([] { return g_sRequest.ui32Command == kIdle; }, picosFromMillis(50));
    EXPECT_TRUE(done) << "command " << c << " did not finish";
    return g_sRequest.ui32Result;
  }

  void set(uint32_t object, const tCANMsgObject &m, tMsgObjType type,
           std::initializer_list<uint8_t> bytes = {}) {
    g_sRequest.sMsg = m;
    // Clears the whole buffer so bytes of an earlier message cannot pass for this one's. Its 16
    // bytes also hold the 12-byte list of the length test.
    std::memset(g_sRequest.pui8Data, 0, sizeof g_sRequest.pui8Data);
    std::copy(bytes.begin(), bytes.end(), g_sRequest.pui8Data);
    call(kSet, object, type);
  }

  // Reads an object into a buffer whose bytes start as `fill`.
  tCANMsgObject get(uint32_t object, bool clear, uint8_t fill = 0xEE) {
    // Filling the buffer and the message with known patterns makes visible what the driver left
    // alone. A refused read shows 0xDEADBEEF and the fill byte unchanged.
    std::memset(g_sRequest.pui8Data, fill, sizeof g_sRequest.pui8Data);
    g_sRequest.sMsg = message(0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF);
    call(kGet, object, clear);
    return g_sRequest.sMsg;
  }

  // Reads the shared request buffer, so it shows the latest get() or set() and must be called
  // before the next one. The default covers all 16 bytes, including the 8 the driver must not
  // touch.
  std::vector<uint8_t> data(std::size_t n = 16) const {
    return std::vector<uint8_t>(g_sRequest.pui8Data, g_sRequest.pui8Data + n);
  }
};

// --- what the driver must show ------------------------------------------------------

TEST_F(CanDriver, RawRegisterSequenceAndDriverSendTheSameFrame) {
  // Sends a frame by bare register writes and then the same frame through the driver. The raw half
  // rests on offsets and values written out as numbers, so a wrong constant in the driver's
  // headers could not hide in both halves.
  startConsole();
  const uint32_t can0 = 0x40040000;
  // Offsets and bits as the datasheet gives them.
  call(kWrite, can0 + 0x000, 0x41);    // CANCTL: INIT, CCE
  // The fields hold each value minus one: 7, 0xA and 3 mean 8, 11 and 4. A bit is 1 + 11 + 4 = 16
  // quanta of 8 clocks, and 16 MHz / 128 = 125 kbit/s.
  call(kWrite, can0 + 0x00C, 0x3A07);  // CANBIT: prescaler 8, TSEG1 11, TSEG2 4: 125 kbit/s
  call(kWrite, can0 + 0x000, 0x00);    // CANCTL: running
  call(kWrite, can0 + 0x024, 0xB3);    // IF1CMSK: WRNRD, ARB, CONTROL, DATAA, DATAB
  call(kWrite, can0 + 0x030, 0x0080);  // IF1ARB1: ID 15:0
  // 0x1F020080 is split: 0x0080 goes into IF1ARB1, and the upper 13 bits, 0x1F02, are combined
  // here with the three flags 0xE000 to give 0xFF02.
  call(kWrite, can0 + 0x034, 0xFF02);  // IF1ARB2: MSGVAL, XTD, DIR, ID 28:16
  call(kWrite, can0 + 0x038, 0x0188);  // IF1MCTL: TXRQST, EOB, DLC 8
  // The lower byte of each data register goes out first, so 0x0201 sends 1 and then 2.
  call(kWrite, can0 + 0x03C, 0x0201);  // IF1DA1
  call(kWrite, can0 + 0x040, 0x0403);  // IF1DA2
  call(kWrite, can0 + 0x044, 0x0605);  // IF1DB1
  call(kWrite, can0 + 0x048, 0x0807);  // IF1DB2
  // Writing the object number starts the transfer from the interface registers into the object, so
  // this has to be the last write.
  call(kWrite, can0 + 0x020, 32);      // IF1CRQ: object 32
  // The second request register covers objects 17 to 32, so object 32 is its top bit. The frame
  // takes more than a millisecond, so it is still pending when this read completes.
  EXPECT_EQ(call(kRead, can0 + 0x104), 0x8000u) << "CANTXRQ2: object 32 pending";
  board.runFor(picosFromMillis(5));

  const CanFrame expected = CanFrame::extendedId(0x1F020080, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(bus->deliveredFrom("CAN0"), std::vector<CanFrame>{expected});

  EXPECT_EQ(call(kInit, 125'000), 125'000u);
  set(0, message(0x1F020080, MSG_OBJ_EXTENDED_ID, 8), MSG_OBJ_TYPE_TX, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(can().object(32).valid()) << "message number 0 is object 32";
  board.runFor(picosFromMillis(5));
  // The list holds both deliveries of this test, the raw one and the driver's, and they have to be
  // equal in identifier, format and data.
  EXPECT_EQ(bus->deliveredFrom("CAN0"), (std::vector<CanFrame>{expected, expected}));
}

struct FilterCase {
  CanFrame frame;
  uint32_t object;  // the object expected to take it
};

// Sends frames one at a time and checks which object takes each. Objects 1 and 2 ask for no filter
// and still take just their exact identifier and format; the rest falls to object 3, whose mask of
// 0 compares nothing.
TEST_F(CanDriver, ObjectsFilterAsTheDriverConfiguresThem) {
  startConsole();
  call(kInit, 125'000);
  // The node application's select object, the bridge's object and the
  // receiver demo's catch-all, which belongs in the highest object.
  set(1, message(0x1F028000, MSG_OBJ_RX_INT_ENABLE, 8), MSG_OBJ_TYPE_RX);
  set(2, message(0x101, MSG_OBJ_RX_INT_ENABLE, 8), MSG_OBJ_TYPE_RX);
  set(3, message(0, MSG_OBJ_RX_INT_ENABLE | MSG_OBJ_USE_ID_FILTER, 8, 0), MSG_OBJ_TYPE_RX);

  // The near misses matter most: 0x1F028001 differs from object 1 in the last bit, and the
  // extended 0x101 has object 2's number in the other format. Both must land in object 3.
  const FilterCase cases[] = {
      {CanFrame::extendedId(0x1F028000, {2}), 1},
      {CanFrame::extendedId(0x1F028001, {2}), 3},
      {CanFrame::standard(0x101, {1, 2}), 2},
      {CanFrame::standard(0x100, {3}), 3},
      {CanFrame::standard(0x102, {4}), 3},
      {CanFrame::extendedId(0x101, {5}), 3},
      {CanFrame::extendedId(0x04040000, {6}), 3},
      {CanFrame::standard(0x7FF), 3},
  };
  for (const FilterCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame);
    bus->send(c.frame);
    board.runFor(picosFromMillis(2));
    // Object n is bit n - 1, so object 3 gives 4. Equality also shows that no second object took
    // the frame.
    ASSERT_EQ(call(kIntStatus, CAN_INT_STS_OBJECT), 1u << (c.object - 1));
    const tCANMsgObject m = get(c.object, true);
    // Object 3 was set up with identifier 0, yet it reports the one received, because an accepted
    // frame's identifier is stored in the object.
    EXPECT_EQ(m.ui32MsgID, c.frame.id);
    EXPECT_EQ((m.ui32Flags & MSG_OBJ_EXTENDED_ID) != 0, c.frame.extended);
    EXPECT_EQ(m.ui32MsgLen, c.frame.dlc);
    // The data-lost flag is in the mask but not in the expected value: each frame is read before
    // the next is sent, so none may be reported lost.
    EXPECT_EQ(m.ui32Flags & (MSG_OBJ_DATA_LOST | MSG_OBJ_NEW_DATA | MSG_OBJ_RX_INT_ENABLE),
              unsigned(MSG_OBJ_NEW_DATA | MSG_OBJ_RX_INT_ENABLE));
    EXPECT_EQ(data(c.frame.dlc),
              std::vector<uint8_t>(c.frame.data.begin(), c.frame.data.begin() + c.frame.dlc));
    EXPECT_EQ(call(kIntStatus, CAN_INT_STS_OBJECT), 0u) << "the read cleared the pending interrupt";
  }
  // Read again after several frames have overwritten the stored identifier: filter flag and mask
  // must have survived, or the object would have stopped catching everything.
  const tCANMsgObject catchAll = get(3, false);
  EXPECT_EQ(catchAll.ui32Flags & MSG_OBJ_USE_ID_FILTER, unsigned(MSG_OBJ_USE_ID_FILTER));
  EXPECT_EQ(catchAll.ui32MsgIDMask, 0u);
}

TEST_F(CanDriver, ReceiveSetUpNeedsNoLengthOrDataPointer) {
  // A receive set-up may fill in only identifier, mask and flags; the driver
  // must not read the length or through the data pointer then.
  startConsole();
  call(kInit, 125'000);
  g_sRequest.sMsg = message(0x1F028000, MSG_OBJ_RX_INT_ENABLE, 0xDEADBEEF);
  // Not null, so a null check in the driver could not hide a read through it. An access to this
  // address would crash the test.
  g_sRequest.sMsg.pui8MsgData = reinterpret_cast<uint8_t *>(alignof(std::max_align_t));  // unmapped
  // kSet would replace the bad pointer with the request's buffer and make the test meaningless.
  call(kSetAsGiven, 1, MSG_OBJ_TYPE_RX);
  bus->send(CanFrame::extendedId(0x1F028000, {2, 7}));
  board.runFor(picosFromMillis(2));
  const tCANMsgObject m = get(1, true);
  EXPECT_EQ(m.ui32MsgID, 0x1F028000u);
  EXPECT_EQ(m.ui32MsgLen, 2u);
  EXPECT_EQ(data(2), (std::vector<uint8_t>{2, 7}));
}

TEST_F(CanDriver, SecondFrameBeforeTheReadIsReportedAsLost) {
  startConsole();
  call(kInit, 125'000);
  set(1, message(0x101, MSG_OBJ_RX_INT_ENABLE, 8), MSG_OBJ_TYPE_RX);
  bus->send(CanFrame::standard(0x101, {0xA1}));
  bus->send(CanFrame::standard(0x101, {0xB2, 0xB3}));
  board.runFor(picosFromMillis(3));

  // Passing false only keeps the interrupt pending. The read still clears the data-lost and
  // new-data flags, so the frame sent below is not reported as a loss.
  tCANMsgObject m = get(1, false);
  EXPECT_EQ(m.ui32Flags & MSG_OBJ_DATA_LOST, unsigned(MSG_OBJ_DATA_LOST));
  EXPECT_EQ(m.ui32MsgLen, 2u);
  EXPECT_EQ(data(2), (std::vector<uint8_t>{0xB2, 0xB3})) << "the newer frame is kept";
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_OBJECT), 1u) << "no clear: the interrupt stays pending";
  call(kIntClear, 1);
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_OBJECT), 0u);

  bus->send(CanFrame::standard(0x101, {0xC4}));
  board.runFor(picosFromMillis(3));
  m = get(1, true);
  EXPECT_EQ(m.ui32Flags & MSG_OBJ_DATA_LOST, 0u) << "the read cleared the loss";
  EXPECT_EQ(data(1), std::vector<uint8_t>{0xC4});
}

TEST_F(CanDriver, InterruptCauseStatusAndPendingTransmissions) {
  startConsole();
  call(kInit, 125'000);
  // Enables status interrupts without the master enable. The cause register is polled here, so no
  // interrupt handler is needed.
  call(kIntEnable, CAN_INT_STATUS);

  set(2, message(0x55, MSG_OBJ_TX_INT_ENABLE, 1), MSG_OBJ_TYPE_TX, {9});
  EXPECT_EQ(call(kStatusGet, CAN_STS_TXREQUEST), 1u << 1) << "pending until the frame is through";
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_CAUSE), 0u);
  board.runFor(picosFromMillis(2));
  EXPECT_EQ(call(kStatusGet, CAN_STS_TXREQUEST), 0u);
  // A status interrupt hides the objects in the cause register. Object 2 is pending as well, as
  // the next check shows, but appears as the cause only after the status has been read.
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_CAUSE), 0x8000u) << "TXOK is a status interrupt";
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_OBJECT), 1u << 1);
  EXPECT_EQ(call(kStatusGet, CAN_STS_CONTROL), unsigned(CAN_STATUS_TXOK));
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_CAUSE), 2u) << "reading the status ended it";
  // The first read cleared TXOK and set the last-error field to its "no event" value, so the
  // second read finds only that value.
  EXPECT_EQ(call(kStatusGet, CAN_STS_CONTROL), unsigned(CAN_STATUS_LEC_MASK))
      << "TXOK cleared, no event since";
  call(kIntClear, 2);
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_CAUSE), 0u);

  set(9, message(0x99, MSG_OBJ_RX_INT_ENABLE, 8), MSG_OBJ_TYPE_RX);
  set(5, message(0x59, MSG_OBJ_RX_INT_ENABLE, 8), MSG_OBJ_TYPE_RX);
  // The frame for object 9 is sent first and arrives first. The cause must still be 5, which shows
  // that the object number decides and not the order of arrival.
  bus->send(CanFrame::standard(0x99));
  bus->send(CanFrame::standard(0x59));
  board.runFor(picosFromMillis(2));
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_CAUSE), 0x8000u);
  // Clears the status interrupt alone; both object interrupts stay pending for the checks that
  // follow.
  call(kIntClear, CAN_INT_INTID_STATUS);
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_CAUSE), 5u) << "the lowest pending object";
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_OBJECT), (1u << 4) | (1u << 8));
  EXPECT_EQ(call(kStatusGet, CAN_STS_NEWDAT), (1u << 4) | (1u << 8));
  // Object 2 is still valid after its frame has gone out: sending ends the request, not the
  // object.
  EXPECT_EQ(call(kStatusGet, CAN_STS_MSGVAL), (1u << 1) | (1u << 4) | (1u << 8));
}

TEST_F(CanDriver, UnacknowledgedFramesShowInStatusAndErrorCounters) {
  startConsole();
  bus->setPeerAcknowledges(false);
  call(kInit, 125'000);
  set(1, message(0x1F020000, MSG_OBJ_EXTENDED_ID, 0), MSG_OBJ_TYPE_TX);
  board.runFor(picosFromMillis(3));
  EXPECT_EQ(call(kStatusGet, CAN_STS_CONTROL) & CAN_STATUS_LEC_MSK, unsigned(CAN_STATUS_LEC_ACK));
  EXPECT_FALSE(call(kErrCntr));
  // An attempt at this frame lasts at least 74 bits, or 592 µs, so only a handful fit into 3 ms.
  // The count thus stays far below 128, where missing acknowledgements stop adding to it, and 8
  // per record holds.
  EXPECT_EQ(g_sRequest.ui32Tx, 8u * bus->records().size());
  EXPECT_EQ(g_sRequest.ui32Rx, 0u);
  EXPECT_EQ(call(kStatusGet, CAN_STS_TXREQUEST), 1u) << "retried until someone acknowledges";
}

struct RateCase {
  const char* what;
  uint32_t config;
  uint32_t clockHz;
  uint32_t rate;
};

// Each case runs on a fresh board with its own clock. It checks the reported rate, the register
// fields and finally the length of a real frame, so a wrong divider shows up in more than one
// place.
TEST(CanDriverBitRate, TimingIsValidAndTheControllerRunsAtTheRateSet) {
  const uint32_t k16MHz = SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ;
  const uint32_t k80MHz = SYSCTL_SYSDIV_2_5 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ;
  const RateCase cases[] = {
      {"16 MHz, 125 kbit/s", k16MHz, 16'000'000, 125'000},
      {"16 MHz, 1 Mbit/s", k16MHz, 16'000'000, 1'000'000},
      {"80 MHz, 125 kbit/s", k80MHz, 80'000'000, 125'000},
      {"80 MHz, 1 Mbit/s", k80MHz, 80'000'000, 1'000'000},
      {"80 MHz, 10 kbit/s: prescaler above 64", k80MHz, 80'000'000, 10'000},
  };
  for (const RateCase &c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    g_sRequest = Request{};
    // Must be set before start(), since the console configures the clock before it serves its
    // first command.
    g_ui32ClockConfig = c.config;
    board.start(bench::Program{"can_console", [] { ConsoleMain(); }, {}});
    CanBus bus(board.chip().timeline(), c.rate);
    bus.attach(board.chip().can0(), "CAN0");
    auto call = [&board](Command cmd, uint32_t a = 0, uint32_t b = 0) {
      g_sRequest.pui32Arg[0] = a;
      g_sRequest.pui32Arg[1] = b;
      g_sRequest.ui32Command = cmd;
      EXPECT_TRUE(board.runUntil([] { return g_sRequest.ui32Command == kIdle; }, picosFromMillis(50)));
      return g_sRequest.ui32Result;
    };

    // This first command also waits for the clock change and the controller's start-up, so the
    // clock check has to come after it.
    EXPECT_EQ(call(kInit, c.rate), c.rate);
    ASSERT_EQ(board.chip().systemClockHz(), c.clockHz);
    EXPECT_EQ(board.chip().can0().bitRate(), c.rate);

    const uint32_t bit = call(kRead, CAN0_BASE + CAN_O_BIT);
    const uint32_t brpe = call(kRead, CAN0_BASE + CAN_O_BRPE);
    const uint32_t tseg1 = ((bit & CAN_BIT_TSEG1_M) >> CAN_BIT_TSEG1_S) + 1;
    const uint32_t tseg2 = ((bit & CAN_BIT_TSEG2_M) >> CAN_BIT_TSEG2_S) + 1;
    const uint32_t sjw = ((bit & CAN_BIT_SJW_M) >> CAN_BIT_SJW_S) + 1;
    // The prescaler is stored minus one, with the low 6 bits in CANBIT and the rest in BRPE. A
    // prescaler of 500, for instance, is stored as 499 = 7 x 64 + 51, so BRPE holds 7 and BRP 51.
    const uint32_t prescaler = ((brpe << 6) | (bit & CAN_BIT_BRP_M)) + 1;
    EXPECT_LE(sjw, tseg2);
    EXPECT_GE(tseg1, tseg2) << "sample point in the second half of the bit";
    EXPECT_EQ(c.clockHz / (prescaler * (1 + tseg1 + tseg2)), c.rate);
    // The division above rounds down and could hide a small error, so the remainder must be 0 too.
    EXPECT_EQ(c.clockHz % (prescaler * (1 + tseg1 + tseg2)), 0u) << "exact, not rounded";
    // At 80 MHz a bit at 10 kbit/s takes 8000 clocks. With at most 1 + 16 + 8 = 25 quanta that
    // needs a prescaler of at least 320, so this case cannot do without BRPE.
    EXPECT_EQ(brpe != 0, prescaler > 64);

    g_sRequest.sMsg = message(0x123, 0, 1);
    g_sRequest.pui8Data[0] = 0x42;
    call(kSet, 1, MSG_OBJ_TYPE_TX);
    // A standard frame with one data byte is at least 55 bits long, and stuffing adds at most 10.
    // 200 bit times are therefore enough at each rate, from 200 µs to 20 ms.
    board.runFor(bench::bitsToPicos(200, c.rate));
    ASSERT_EQ(bus.records().size(), 1u);
    const bench::BusRecord &r = bus.records()[0];
    EXPECT_EQ(r.outcome, FrameOutcome::Delivered);
    EXPECT_EQ(r.end - r.start, bench::bitsToPicos(bench::frameBits(r.frame).total(), c.rate));
  }
}

// A refusal returns 0 and must leave the timing as it was, so the register is compared with its
// value from before the attempts.
TEST_F(CanDriver, BitRateSetRefusesRatesItCannotSet) {
  startConsole();
  call(kInit, 125'000);
  const uint32_t before = call(kRead, CAN0_BASE + CAN_O_BIT);
  EXPECT_EQ(call(kBitRate, 16'000'000, 0), 0u);
  EXPECT_EQ(call(kBitRate, 0, 125'000), 0u);
  // 16 MHz / 2 MHz is exactly 8 clocks a bit, which the divider could produce. Only the upper
  // limit on the rate can refuse this one.
  EXPECT_EQ(call(kBitRate, 16'000'000, 2'000'000), 0u) << "classic CAN ends at 1 Mbit/s";
  EXPECT_EQ(call(kRead, CAN0_BASE + CAN_O_BIT), before);
  EXPECT_EQ(can().bitRate(), 125'000u);
}

TEST_F(CanDriver, LoopbackReceivesTheOwnFrameWithNoBusAtAll) {
  startConsole(0);
  call(kInit, 125'000);
  // The inner read completes before the outer write is posted, since arguments are evaluated
  // first, so sharing one request is no conflict. TEST is set before CAN_O_TST, which accepts
  // writes only then.
  call(kWrite, CAN0_BASE + CAN_O_CTL, call(kRead, CAN0_BASE + CAN_O_CTL) | CAN_CTL_TEST);
  call(kWrite, CAN0_BASE + CAN_O_TST, call(kRead, CAN0_BASE + CAN_O_TST) | CAN_TST_LBACK);
  set(1, message(0, MSG_OBJ_RX_INT_ENABLE | MSG_OBJ_USE_ID_FILTER, 8), MSG_OBJ_TYPE_RX);
  set(2, message(1, 0, 4), MSG_OBJ_TYPE_TX, {0x00, 0x01, 0x00, 0x00});
  board.runFor(picosFromMillis(2));

  // Only object 1 may be pending: object 2 was set up without a transmit interrupt, and its frame
  // was received by the catch-all.
  EXPECT_EQ(call(kIntStatus, CAN_INT_STS_OBJECT), 1u);
  const tCANMsgObject m = get(1, true);
  EXPECT_EQ(m.ui32MsgID, 1u);
  EXPECT_EQ(m.ui32MsgLen, 4u);
  EXPECT_EQ(data(4), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
  // The request clears although no other node can acknowledge, as loopback does not wait for an
  // acknowledgement.
  EXPECT_EQ(call(kStatusGet, CAN_STS_TXREQUEST), 0u);
}

TEST_F(CanDriver, LengthCodesAbove8NeverFillMoreThan8Bytes) {
  startConsole();
  call(kInit, 125'000);
  set(1, message(0x101, MSG_OBJ_RX_INT_ENABLE, 8), MSG_OBJ_TYPE_RX);
  CanFrame f = CanFrame::standard(0x101, {1, 2, 3, 4, 5, 6, 7, 8});
  // The length code has four bits, so up to 15 can arrive on the wire, while a classic frame
  // carries at most 8 bytes.
  f.dlc = 15;
  bus->send(f);
  board.runFor(picosFromMillis(2));
  const tCANMsgObject m = get(1, true);
  // The driver passes the raw code on but copies just 8 bytes. Code that uses ui32MsgLen as a byte
  // count therefore has to limit it itself.
  EXPECT_EQ(m.ui32MsgLen, 15u) << "the code as the controller reports it";
  EXPECT_EQ(data(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                          0xEE, 0xEE}));

  // A length above 8 handed to CANMessageSet sends 8 bytes, never more.
  set(2, message(0x102, 0, 12), MSG_OBJ_TYPE_TX, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  board.runFor(picosFromMillis(2));
  EXPECT_EQ(bus->deliveredFrom("CAN0"),
            std::vector<CanFrame>{CanFrame::standard(0x102, {1, 2, 3, 4, 5, 6, 7, 8})});
}

TEST_F(CanDriver, MessageNumbersAbove32AreRefusedWithoutTouchingTheController) {
  startConsole();
  call(kInit, 125'000);
  // With the clock gated, any access to the controller is a model fault.
  call(kClock, 0);
  set(33, message(0x101, 0, 1), MSG_OBJ_TYPE_TX, {1});
  // get() fills message and buffer with patterns beforehand, so finding them unchanged proves that
  // the driver returned without reading anything.
  const tCANMsgObject m = get(40, true);
  EXPECT_EQ(m.ui32MsgID, 0xDEADBEEFu) << "nothing was read";
  EXPECT_EQ(data(1), std::vector<uint8_t>{0xEE});
  call(kClear, 33);
  // The counter-check: 32 is a valid number, so the driver does reach for the gated controller and
  // the fault comes out of call(). Without it the silence of the earlier calls would prove
  // nothing.
  EXPECT_THROW(set(32, message(0x101, 0, 1), MSG_OBJ_TYPE_TX, {1}), bench::ModelFault)
      << "the gate itself works";
}

}  // namespace

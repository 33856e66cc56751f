// The CAN controller: control and status, error counters, bit timing, the
// test register's loopback and silent modes, and 32 message objects in a
// message RAM that the processor reaches only through the two interface
// register sets. On a bus it is a CanNode; without one its transmissions
// stay pending.
//
// Registers are 16 bits wide; word, halfword and byte accesses reach them.
// In basic mode (CANTST.BASIC) message RAM is out of use: IF1 is the
// transmit buffer, sent when IF1CRQ is written with BUSY, and IF2 the
// receive buffer. The test register's transmit pin control: held dominant,
// the pin keeps every frame off the bus (the model does not count the other
// nodes' errors meanwhile) and reads back 0 on RX; held recessive, the
// controller acknowledges nothing and each of its attempts ends in a bit-0
// error; the sample point output counts as a disturbed, dominant pin.
// Loopback ignores the receive pin: the node hears only itself. Unless it is
// silent too, its frames also go out on an attached bus (acknowledged by
// itself); it still takes part in arbitration there, which the chip, deaf
// to the bus, would not.
#ifndef BENCH_CHIP_CAN_H
#define BENCH_CHIP_CAN_H

#include <array>
#include <cstdint>
#include <optional>

#include "bus/can_frame.h"
#include "bus/can_node.h"
#include "inc/hw_can.h"
#include "peripheral.h"

namespace bench {

class CanController : public Peripheral, public CanNode {
 public:
  static constexpr unsigned kObjects = 32;
  // Counter thresholds of the CAN fault confinement rules.
  static constexpr unsigned kWarningLevel = 96;
  static constexpr unsigned kPassiveLevel = 128;
  static constexpr unsigned kBusOffLevel = 256;
  // Bus-off recovery: 128 occurrences of 11 recessive bits.
  static constexpr unsigned kRecoverySequences = 128;
  static constexpr unsigned kRecoveryBits = kRecoverySequences * 11;
  // A transfer between an interface register set and message RAM keeps
  // IFnCRQ BUSY set for 3 to 6 CAN clocks; the model takes the longest.
  static constexpr unsigned kTransferClocks = 6;

  // One message object as it sits in message RAM: the interface register
  // images it is loaded from and read into.
  struct MessageObject {
    std::uint16_t msk1 = 0xFFFF;  // IFnMSK1: mask 15:0
    std::uint16_t msk2 = 0xFFFF;  // IFnMSK2: MXTD, MDIR, mask 28:16
    std::uint16_t arb1 = 0;       // IFnARB1: identifier 15:0
    std::uint16_t arb2 = 0;       // IFnARB2: MSGVAL, XTD, DIR, identifier 28:16
    std::uint16_t mctl = 0;       // IFnMCTL: NEWDAT ... DLC
    std::array<std::uint8_t, 8> data{};  // IFnDA1/DA2/DB1/DB2

    // Inline: the model looks at them at every frame and transfer.
    bool valid() const { return (arb2 & CAN_IF1ARB2_MSGVAL) != 0; }
    bool transmitObject() const { return (arb2 & CAN_IF1ARB2_DIR) != 0; }  // DIR
    bool extended() const { return (arb2 & CAN_IF1ARB2_XTD) != 0; }        // XTD
    std::uint32_t idField() const;    // identifier 28:0 as the registers hold it
    std::uint32_t maskField() const;  // mask 28:0
    // The identifier in frame form: 11 bits for a standard object.
    std::uint32_t id() const;
    std::uint8_t dlc() const { return static_cast<std::uint8_t>(mctl & CAN_IF1MCTL_DLC_M); }
    bool newData() const { return (mctl & CAN_IF1MCTL_NEWDAT) != 0; }
    bool lost() const { return (mctl & CAN_IF1MCTL_MSGLST) != 0; }
    bool interruptPending() const { return (mctl & CAN_IF1MCTL_INTPND) != 0; }
    bool transmitRequested() const { return (mctl & CAN_IF1MCTL_TXRQST) != 0; }
  };

  CanController(std::uint32_t base, unsigned irq, std::uint32_t peripheralId, ChipContext& ctx);
  ~CanController() override;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;

  // The test's view, between runs.
  // Object 1 to 32.
  const MessageObject& object(unsigned number) const;
  // The bit rate BIT and BRPE give at the present system clock.
  std::uint32_t bitRate() const;
  // Time of `bits` bit periods at that rate, exact to the picosecond.
  Picos bitTimes(std::uint64_t bits) const;
  unsigned transmitErrorCount() const { return tec_; }
  unsigned receiveErrorCount() const { return rec_; }
  bool busOff() const { return busOff_; }
  bool inInit() const;
  bool loopback() const;
  bool silent() const;
  bool basic() const;
  // CANTST.TX: 0 while the controller drives its transmit pin.
  std::uint16_t transmitPin() const;
  bool statusInterruptPending() const { return statusIntPending_; }
  bool interruptAsserted() const { return lineAsserted_; }
  // Frames the controller completed in loopback, for tests that watch it.
  std::uint64_t loopbackFrames() const { return loopbackFrames_; }

  // CanNode.
  std::uint32_t busBitRate() const override;
  bool drivesBus() const override;
  bool errorPassive() const override;
  bool acknowledgesOwnFrames() const override;
  bool holdsBusDominant() const override;
  std::int32_t clockDeviationPpm() const override;
  std::uint32_t clockTolerancePpm() const override { return tolerancePpm_; }
  std::optional<CanFrame> frameToSend() override;
  bool hasFrameToSend() const override;
  void transmissionStarted() override;
  void arbitrationLost() override;
  void transmissionEnded(TxResult result) override;
  void frameReceived(const CanFrame& frame) override;
  void receiveError() override;

 private:
  // One interface register set (IF1 or IF2).
  struct Interface {
    std::uint16_t crq = 1;   // IFnCRQ: message number of the last transfer
    std::uint16_t cmsk = 0;  // IFnCMSK
    MessageObject regs;      // IFnMSK1 ... IFnDB2
    // While a transfer runs (IFnCRQ BUSY) the set is write-protected and
    // reads return what it held before the transfer.
    MessageObject before;
    std::optional<Timeline::EventId> busyEvent;
  };
  // The transmission source of basic mode: IF1 instead of an object.
  static constexpr unsigned kBasicBuffer = 0;

  struct Transmission {
    unsigned object;  // 1-32, or kBasicBuffer
    CanFrame frame;   // as it went into the shift register
  };

  static unsigned objectNumber(std::uint32_t crq);
  // The oscillator tolerance the timing in a BIT value gives.
  static std::uint32_t toleranceOf(std::uint16_t bit);
  void checkAccess(std::uint32_t offset, unsigned size) const;
  std::uint32_t readRegister(std::uint32_t offset);
  // CANSTS without the read's side effect.
  std::uint16_t statusValue() const;
  void writeRegister(std::uint32_t offset, std::uint16_t value);
  std::uint16_t readInterface(Interface& in, unsigned reg) const;
  void writeInterface(Interface& in, unsigned reg, std::uint16_t value);
  bool interfaceBusy(const Interface& in) const;
  void writeBasicRequest(Interface& in, std::uint16_t value);
  // Into IF2, basic mode's receive buffer; `received` marks it new data.
  void storeBasic(const CanFrame& frame, bool received);
  void startTransfer(Interface& in, unsigned number);
  void transfer(Interface& in, unsigned number);
  void writeControl(std::uint16_t value);
  void writeTest(std::uint16_t value);

  // Bit n-1 for object n: TXRQST, NEWDAT, INTPND and MSGVAL across message
  // RAM, as TXRQn, NWDAn, MSGnINT and MSGnVAL show them. The relay polls
  // these registers: an object's bits are looked at again only after it
  // changes.
  struct ObjectMaps {
    std::uint32_t txrqst = 0, newdat = 0, intpnd = 0, msgval = 0;
  };
  const ObjectMaps& objectMaps() const {
    if (staleObjects_ != 0) refreshMaps();
    return maps_;
  }
  void refreshMaps() const;
  // Object n (1-32) for a change. Take it again after anything that reads
  // objectMaps(): a change made after that would not be seen.
  MessageObject& changeObject(unsigned n) {
    staleObjects_ |= 1u << (n - 1);
    return ram_[n - 1];
  }
  std::optional<unsigned> pendingTransmitObject() const;
  const MessageObject& transmitSource(unsigned n) const;
  CanFrame frameOf(const MessageObject& o) const;
  bool accepts(const MessageObject& o, const CanFrame& frame) const;
  void store(const CanFrame& frame);
  // The frame of object t moves into the shift register.
  void loadShiftRegister(const Transmission& t);
  // The attempt is over: with `done` (sent, or tried once under DAR) the
  // request ends unless the CPU renewed it meanwhile (NEWDAT set again).
  void endAttempt(const Transmission& t, bool done);
  void completeTransmission(const Transmission& t);

  // Every change of bus state goes through these, which keep the status
  // bits, the status interrupt and the line right.
  void transmitSucceeded();
  void receiveSucceeded();
  void busError(std::uint8_t lec, bool transmitter);
  void afterCounterChange(bool wasWarning, bool wasBusOff);
  void raiseStatusInterrupt(bool fromTransfer, bool fromError);
  void updateIrq();

  // Loopback that is not silent sends on an attached bus as well.
  bool loopsOnBus() const;
  void pokeTransmitter();
  void scheduleLoopback();
  // With the transmit pin held recessive each attempt reads recessive at
  // its start of frame: a bit-0 error.
  void scheduleMutedAttempt();
  void startRecovery();
  void cancelEvents();

  ChipContext ctx_;
  unsigned irq_;
  std::uint32_t peripheralId_;

  std::uint16_t ctl_ = 0;    // CANCTL
  std::uint8_t lec_ = 0;     // CANSTS LEC
  bool txOk_ = false;        // CANSTS TXOK
  bool rxOk_ = false;        // CANSTS RXOK
  bool busOff_ = false;      // CANSTS BOFF
  unsigned tec_ = 0;         // CANERR TEC
  unsigned rec_ = 0;         // CANERR REC (counted beyond 127; RP from 128)
  std::uint16_t bit_ = 0;    // CANBIT
  std::uint16_t brpe_ = 0;   // CANBRPE
  std::uint32_t tolerancePpm_ = 0;  // from bit_
  std::uint16_t tst_ = 0;    // CANTST without the RX bit
  bool statusIntPending_ = false;  // CANINT 0x8000
  bool lineAsserted_ = false;
  std::array<Interface, 2> if_{};
  std::array<MessageObject, kObjects> ram_{};
  mutable ObjectMaps maps_;
  mutable std::uint32_t staleObjects_ = ~0u;  // bit n-1: object n changed since

  std::optional<Transmission> offered_;   // the frame last offered to the bus
  std::optional<Transmission> onBus_;     // the frame on the bus
  std::optional<Transmission> looping_;   // the frame in internal loopback
  std::optional<Timeline::EventId> loopbackEvent_;
  std::optional<Timeline::EventId> recoveryEvent_;
  std::optional<Timeline::EventId> mutedEvent_;
  unsigned recoverySequences_ = 0;  // of 11 recessive bits, in bus-off recovery
  std::uint64_t loopbackFrames_ = 0;
  bool basicTx_ = false;                  // basic mode: IF1's frame pending (IF1CRQ BUSY)
  std::optional<CanFrame> shiftRegister_; // the last frame sent or received
};

}  // namespace bench

#endif  // BENCH_CHIP_CAN_H

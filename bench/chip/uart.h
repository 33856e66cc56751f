// One UART of the chip at register level: 16-entry FIFOs in both directions,
// FIFO-level and receive time-out interrupts, and line timing at the rate its
// divisors and clock give.
//
// Modelled: DR, RSR/ECR, FR, ILPR, IBRD, FBRD, LCRH (word length, parity,
// stop bits and FEN for the frame length and FIFO depth, BRK), CTL (UARTEN,
// TXE, RXE, HSE, EOT, LBE), IFLS, IM, RIS, MIS, ICR, DMACTL (off only),
// 9BITADDR and 9BITAMASK (9-bit mode off only), PP, CC and the
// identification registers. Not modelled, and reported as a ModelFault when
// switched on: IrDA, smart card, flow control, DMA and 9-bit mode.
//
// Loopback (LBE) feeds each character that starts while it is set back to
// the receiver when its frame ends, instead of to the line; the receive line
// goes unheard meanwhile. Break (BRK) holds the transmit line low from the
// end of the character in progress until it is cleared, and transmission
// waits; a receiver that sees the line low for a whole frame takes one 0
// character with BE and FE, and a shorter low as the character it makes.
//
// The divisors take effect when LCRH is written, as on the chip. The FIFOs
// are 1 deep while LCRH.FEN is clear. Reading DR with the receive FIFO empty
// gives 0; RSR holds the error bits of the character DR gave last, and OE
// from an overrun until ECR is written; the first character the FIFO takes
// after an overrun carries DR.OE. The receive time-out counts 32 bit
// periods from the last character received (not from reads).
#ifndef BENCH_CHIP_UART_H
#define BENCH_CHIP_UART_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "peripheral.h"
#include "timeline.h"

namespace bench {

class Uart : public Peripheral {
 public:
  // A byte on a line and the time its start bit began and its last stop bit
  // ended; or a break (value 0, isBreak set) from the moment the line went
  // low to the moment it went high again.
  struct LineByte {
    std::uint8_t value;
    Picos start;
    Picos end;
    bool isBreak = false;
  };

  // Errors a peer's line can put on a received character.
  enum class LineError {
    Framing,  // an all-ones character whose stop bit is low: DR.FE
    Parity,   // an all-ones character with the wrong parity bit: DR.PE while
              // LCRH.PEN is set (with parity off, a plain character)
    Break,    // the line low for two frames: one 0 character with BE and FE
    Overrun,  // a character lost as if the receive FIFO were full: RSR.OE,
              // RIS.OERIS, and DR.OE on the next character the FIFO takes
  };

  // index: the n of UARTn; irq: the interrupt controller line (vector - 16);
  // peripheralId: the SYSCTL identifier whose clock gates this UART.
  Uart(unsigned index, std::uint32_t base, unsigned irq, std::uint32_t peripheralId, ChipContext& ctx);
  ~Uart() override;

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;

  // ---- Test-facing API (call between runs) ----

  // Puts bytes on the receive line back to back from `start` on (a start in
  // the past means now). Each byte takes one frame (10 bit periods for 8N1)
  // at the UART's configured rate as it stands when the byte begins; while
  // the UART has no divisor set, the rate it last had is used (a PC keeps its
  // rate across a reset of the board), and with no rate ever set the byte
  // ends the run with a ModelFault. A later call queues after the bytes still
  // on the line. A byte arriving while the receiver is off, or in loopback,
  // is lost unseen.
  void sendToChip(const std::vector<std::uint8_t>& bytes, Picos start);
  // The same for a sender running at its own rate. If that rate differs from
  // the UART's by more than 5 %, each byte arrives flagged with a framing
  // error (DR.FE, RSR.FE, RIS.FERIS).
  void sendToChipAtBaud(const std::vector<std::uint8_t>& bytes, Picos start, std::uint32_t baud);
  // Puts one erroneous character (or a break) on the receive line, queued as
  // sendToChip queues, at the UART's own rate as it stands then; while the
  // UART has no divisor set nobody hears it, and it is dropped.
  void sendErrorToChip(LineError error, Picos start);
  // A break of its own length on the receive line, as a peer's transmitter
  // sends one (a LineByte with isBreak): low through a whole frame, the 0
  // character with BE and FE; shorter, the character the low makes.
  void sendBreakToChip(Picos start, Picos duration);

  // Every byte that has fully left the transmit line, in order; a reset of
  // the chip keeps them.
  const std::vector<LineByte>& transmitted() const { return transmitted_; }
  void clearTransmitted() { transmitted_.clear(); }
  // Keeps at least the last `count` bytes in transmitted() and at most twice
  // as many (0: none), for runs too long to keep them all; the observer sees
  // every byte either way.
  void setTransmittedWindow(std::size_t count);
  // Called when a byte has fully left the transmit line, on the program's
  // thread and in virtual time, so a test can play the peer and answer
  // (with sendToChip) at the right moment. An empty function removes it.
  void setTransmitObserver(std::function<void(const LineByte&)> observer) { observer_ = std::move(observer); }

  // The line rate the divisors in effect give, in baud (rounded); 0 while no
  // divisor is set.
  std::uint32_t baud() const;
  // Whether a received byte has been lost to a full receive FIFO since the
  // last reset (whatever the program cleared since).
  bool receiveOverrun() const { return overrunSeen_; }
  std::size_t rxFifoCount() const { return rxFifo_.size(); }
  std::size_t txFifoCount() const { return txFifo_.size(); }

 private:
  // The duration of one bit as an exact fraction of picoseconds.
  struct BitTime {
    unsigned __int128 num;
    unsigned __int128 den;
  };
  struct LineSend {
    std::uint8_t value;
    Picos notBefore;
    std::uint32_t baud;  // 0: the UART's own rate
    std::optional<LineError> error;
    Picos low;  // a break's length; 0: two frames
  };
  struct Transmitting {
    std::uint8_t value;
    Picos start;
    bool looped;  // LBE was set as it started
  };
  struct Break {
    Picos start;
    bool looped;
  };

  void checkAccess(std::uint32_t offset, unsigned size) const;
  [[noreturn]] void fault(const std::string& what, std::uint32_t offset) const;

  std::uint32_t uartClockHz() const;
  std::optional<BitTime> bitTime() const;  // none while no divisor is set
  BitTime requireBitTime(const char* what) const;
  unsigned dataBits() const;
  std::uint32_t dataMask() const;
  unsigned frameBits() const;
  static Picos span(const BitTime& t, unsigned bits);

  std::size_t fifoDepth() const;
  std::size_t rxTrigger() const;
  std::size_t txTrigger() const;
  std::uint32_t flags() const;

  void writeData(std::uint32_t value);
  std::uint32_t readData();
  void writeLineControl(std::uint32_t value);
  void writeControl(std::uint32_t value);

  void startTransmit();
  void endTransmit();
  void trimTransmitted();

  // A byte or a break leaves the transmit line.
  void emit(const LineByte& sent);

  void beginBreak();
  void endBreak();
  // What the receiver makes of a line low for `low` from a start bit on:
  // DR's data and error bits, or none without a valid start bit.
  std::optional<std::uint32_t> lowCharacter(Picos low, const BitTime& t) const;
  unsigned parityBit(std::uint32_t data) const;

  void queueSend(const std::vector<std::uint8_t>& bytes, Picos start, std::uint32_t baud);
  void scheduleLine();
  void startLineByte();
  void startLineError(const LineSend& send);
  void lineReceive(std::uint8_t value, std::uint32_t errors, bool lost);
  bool listening() const;
  // The receive FIFO takes a character, or loses it (full, or `lost`).
  void receive(std::uint8_t value, std::uint32_t errors, bool lost = false);
  void armReceiveTimeout();

  void setRaw(std::uint32_t bits, bool on);
  void updateLine();
  void cancelEvents();

  unsigned irq_;
  std::uint32_t peripheralId_;
  ChipContext& ctx_;

  // Registers.
  std::uint32_t rsr_ = 0;     // UARTRSR: FE, PE, BE of the last character read, OE
  std::uint32_t ilpr_ = 0;    // UARTILPR
  std::uint32_t ibrd_ = 0;    // UARTIBRD as written
  std::uint32_t fbrd_ = 0;    // UARTFBRD as written
  std::uint32_t ibrdUsed_ = 0;  // the divisors LCRH's last write put in effect
  std::uint32_t fbrdUsed_ = 0;
  std::uint32_t lcrh_ = 0;    // UARTLCRH
  std::uint32_t ctl_ = 0x300; // UARTCTL
  std::uint32_t ifls_ = 0x12; // UARTIFLS
  std::uint32_t im_ = 0;      // UARTIM
  std::uint32_t ris_ = 0;     // UARTRIS
  std::uint32_t dmactl_ = 0;  // UARTDMACTL
  std::uint32_t addr9_ = 0;   // UART9BITADDR
  std::uint32_t amask9_ = 0xFF; // UART9BITAMASK
  std::uint32_t cc_ = 0;      // UARTCC

  // Transmit side.
  std::deque<std::uint8_t> txFifo_;
  std::optional<Transmitting> txShift_;
  std::optional<Timeline::EventId> txEvent_;
  std::optional<Break> break_;                  // the transmit line held low
  std::optional<Timeline::EventId> breakEvent_;  // the looped-back break reaching the receiver

  // Receive side: entries hold the data bits and DR's error bits.
  std::deque<std::uint16_t> rxFifo_;
  std::optional<Timeline::EventId> rxTimeoutEvent_;
  bool overrunPending_ = false;  // DR.OE for the next character the FIFO takes

  // The receive line as the peer drives it.
  std::deque<LineSend> lineQueue_;
  std::optional<Timeline::EventId> lineEvent_;
  Picos lineFreeAt_ = 0;
  std::optional<BitTime> lastBitTime_;  // the UART's rate as last configured

  // Test-facing record.
  std::vector<LineByte> transmitted_;
  std::optional<std::size_t> transmittedWindow_;  // none: keep every byte
  std::function<void(const LineByte&)> observer_;
  bool overrunSeen_ = false;
};

}  // namespace bench

#endif  // BENCH_CHIP_UART_H

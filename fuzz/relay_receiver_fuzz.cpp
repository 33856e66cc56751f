// The adapter's serial packet receiver (the UART0 handler) on arbitrary
// bytes. A plain model of the framing runs beside it; they must agree on
// every packet taken and every ACK/NAK sent. The buffer never holds more
// than one packet, the handler leaves no byte behind unless a packet ended,
// and after any bytes, a run of zeros that ends a packet left open and then
// a good packet, that packet is taken.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/direct_board.h"
#include "chip/uart.h"
#include "chip/scs.h"
#include "driverlib/interrupt.h"
#include "inc/hw_memmap.h"
#include "protocol/serial_protocol.h"
#include "relay_serial.h"

namespace {

// Bytes handed to the UART before the handler runs: half the FIFO, so none
// is lost whatever the handler leaves for later.
constexpr std::size_t kChunk = 8;
constexpr unsigned kUart0Irq = INT_UART0 - 16;

// The framing as the PC's side of the protocol defines it.
class FramingModel {
 public:
  void push(std::uint8_t byte) {
    if (!inPacket_) {
      if (byte > 2) {
        inPacket_ = true;
        size_ = byte;
        body_.clear();
      }
      return;
    }
    body_.push_back(byte);  // checksum, then payload
    if (body_.size() + 1 == size_) {
      inPacket_ = false;
      const std::vector<std::uint8_t> payload(body_.begin() + 1, body_.end());
      const bool good = SerialPacketChecksum(payload.data(), static_cast<std::uint32_t>(payload.size())) == body_[0];
      answers_.push_back(good ? SERIAL_ACK : SERIAL_NAK);
      if (good) {
        packets_.push_back(payload);
      }
    }
  }
  bool inPacket() const { return inPacket_; }
  // Bytes still to come of the open packet.
  std::size_t missing() const { return inPacket_ ? size_ - 1 - body_.size() : 0; }
  const std::vector<std::vector<std::uint8_t>>& packets() const { return packets_; }
  const std::vector<std::uint8_t>& answers() const { return answers_; }

 private:
  bool inPacket_ = false;
  unsigned size_ = 0;
  std::vector<std::uint8_t> body_;
  std::vector<std::vector<std::uint8_t>> packets_;
  std::vector<std::uint8_t> answers_;
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

class ReceiverRun {
 public:
  ReceiverRun() {
    board_.onWrite([this](std::uint32_t address, std::uint32_t) {
      if (address == UART0_BASE) {
        ++answers_;  // a byte into the data register: ACK or NAK
      }
    });
    board_.run([] { InitConsole(); });
    eUartState = waiting;
    g_receiveCount = 0;
  }

  void feed(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const std::size_t end = std::min(bytes.size(), at + kChunk);
      const std::vector<std::uint8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
      for (std::uint8_t b : chunk) {
        model_.push(b);
      }
      bench::Uart& uart = board_.chip().uart0();
      uart.sendToChip(chunk, board_.now());
      board_.advanceTo(board_.now() + bench::picosFromMicros(87) * chunk.size() + bench::picosFromMicros(1));
      if (uart.rxFifoCount() != chunk.size() && !uart.receiveOverrun()) {
        fuzz::Broken("bytes went missing on the line");
      }
      service();
    }
  }

  // Zeros until no packet is open: at most one packet's worth.
  void closeOpenPacket() {
    if (model_.inPacket()) {
      feed(std::vector<std::uint8_t>(model_.missing(), 0));
    }
    if (model_.inPacket() || eUartState == receiving) {
      fuzz::Broken("a packet stayed open after a packet's worth of bytes");
    }
  }

  void finish() {
    // Let the last answer leave the transmit FIFO.
    board_.advanceTo(board_.now() + bench::picosFromMillis(3));
    if (taken_ != model_.packets()) {
      fuzz::Broken("packets taken differ from the framing",
                   std::to_string(taken_.size()) + " taken, " + std::to_string(model_.packets().size()) + " expected");
    }
    std::vector<std::uint8_t> sent;
    for (const bench::Uart::LineByte& b : board_.chip().uart0().transmitted()) {
      sent.push_back(b.value);
    }
    if (sent != model_.answers()) {
      fuzz::Broken("answers differ from the framing", "sent " + Hex(sent) + ", expected " + Hex(model_.answers()));
    }
  }

  const std::vector<std::vector<std::uint8_t>>& taken() const { return taken_; }

 private:
  // The interrupt as the chip raises it, and the main program taking each
  // finished packet at once.
  void service() {
    bench::Uart& uart = board_.chip().uart0();
    while (uart.rxFifoCount() > 0) {
      const unsigned answersBefore = answers_;
      board_.run([] { Uart0IntHandler(); });
      if (g_receiveCount < 0 || g_receiveCount > static_cast<int>(UART_BUFFER_SIZE) - 1) {
        fuzz::Broken("payload length outside the buffer", std::to_string(g_receiveCount));
      }
      if (eUartState != finished) {
        if (uart.rxFifoCount() == 0) {
          break;
        }
        // A packet refused: the bytes after it wait for the next interrupt,
        // which the handler must have asked for.
        if (answers_ == answersBefore) {
          fuzz::Broken("the handler left bytes behind with no packet ended");
        }
        if (!board_.chip().scs().pending(kUart0Irq)) {
          fuzz::Broken("bytes left behind after a refused packet, and no interrupt asked for");
        }
        continue;
      }
      const int length = g_receiveCount;
      if (length < 1) {
        fuzz::Broken("a packet without payload was taken");
      }
      if (SerialPacketChecksum(g_ui8UartBuffer + 1, static_cast<std::uint32_t>(length)) != g_ui8UartBuffer[0]) {
        fuzz::Broken("a packet with a wrong checksum was taken");
      }
      taken_.emplace_back(g_ui8UartBuffer + 1, g_ui8UartBuffer + 1 + length);
      eUartState = waiting;
      board_.run([] { IntEnable(INT_UART0); });
    }
  }

  fuzz::DirectBoard board_;
  unsigned answers_ = 0;
  FramingModel model_;
  std::vector<std::vector<std::uint8_t>> taken_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReceiverRun run;
  run.feed(std::vector<std::uint8_t>(data, data + size));
  run.closeOpenPacket();
  const std::vector<std::uint8_t> ping = {SERIAL_CMD_PING};
  const std::uint8_t sum = SerialPacketChecksum(ping.data(), 1);
  run.feed({3, sum, SERIAL_CMD_PING});
  if (run.taken().empty() || run.taken().back() != ping) {
    fuzz::Broken("a good packet after the input was not taken");
  }
  run.finish();
  return 0;
}

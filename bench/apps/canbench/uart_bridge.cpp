/*
 * Both classes tap a UART through its transmit observer: UartPty gathers bytes until the next
 * pumpOut, while UartConsole builds text lines and hands them to its sink from within the
 * observer.
 */
#include "uart_bridge.h"

namespace canbench {

UartPty::UartPty(bench::FleetBoard& board, bench::Uart& uart, const std::string& linkPath)
    : board_(board), uart_(uart), pty_(linkPath) {
  uart_.setTransmitObserver([this](const bench::Uart::LineByte& b) { out_.push_back(b.value); });
}

// The observer captures this and fills out_, so it has to be removed first; the destructor body
// runs before the members are destroyed.
UartPty::~UartPty() { uart_.setTransmitObserver({}); }

bool UartPty::pumpIn() {
  const auto bytes = pty_.readAvailable();
  if (bytes.empty()) return false;
  uart_.sendToChip(bytes, board_.now());
  return true;
}

void UartPty::pumpOut() {
  if (!out_.empty()) {
    pty_.write(out_);
    out_.clear();
  } else {
    pty_.flush();
  }
}

UartConsole::UartConsole(bench::Uart& uart, Sink sink) : uart_(uart), sink_(std::move(sink)) {
  uart_.setTransmitObserver([this](const bench::Uart::LineByte& b) {
    if (b.isBreak) return;  // a held-low line is no text
    if (line_.empty()) lineStart_ = b.end;
    if (b.value == '\n') {
      sink_(line_, lineStart_);
      line_.clear();
    } else if (b.value != '\r') {
      line_.push_back(static_cast<char>(b.value));
      // Exactly 4096 characters followed by '\n' yield the full piece and then an empty line.
      if (line_.size() >= kLongestLine) {  // output that never ends a line
        sink_(line_, lineStart_);
        line_.clear();
      }
    }
  });
}

UartConsole::~UartConsole() { uart_.setTransmitObserver({}); }

void UartConsole::flush() {
  if (!line_.empty()) {
    sink_(line_, lineStart_);
    line_.clear();
  }
}

}  // namespace canbench

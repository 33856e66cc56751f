#include "console_report.h"

#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>

#include "exchange.h"

namespace imagepush {
namespace {

constexpr int kBarWidth = 40;

std::string Address(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

void ConsoleReport::line(const std::string& text) {
  if (style_ == Style::kQuiet) return;
  // Without this the text would be appended to an unfinished bar.
  interrupt();
  out_ << text << std::endl;
}

void ConsoleReport::note(const std::string& text) { line(text); }

void ConsoleReport::interrupt() {
  // Does nothing when no bar is open, so it can be called at any time, also twice in a row.
  if (!barOpen_) return;
  out_ << std::endl;
  barOpen_ = false;
}

void ConsoleReport::selectSent(std::uint32_t identifier, const std::vector<std::uint8_t>& data) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(identifier));
  std::string bytes;
  for (std::uint8_t b : data) {
    char cell[8];
    std::snprintf(cell, sizeof cell, " 0x%02X", static_cast<unsigned>(b));
    bytes += cell;
  }
  line(std::string("Select: frame ID ") + text + " Data:" + (bytes.empty() ? " (none)" : bytes) +
       " sent");
}

void ConsoleReport::waitingForBootLoader(std::chrono::milliseconds limit, bool afterSelect) {
  line(std::string(afterSelect ? "Select" : "Ping: no answer yet") + ": waiting up to " +
       Seconds(limit.count() / 1000.0) + " for the node's boot loader to answer a ping");
}

void ConsoleReport::bootLoaderAnswered(std::chrono::milliseconds after, int pings) {
  line("Ping: the boot loader answered after " + Seconds(after.count() / 1000.0) + " (" +
       std::to_string(pings) + (pings == 1 ? " ping)" : " pings)"));
}

void ConsoleReport::pinged() { line("Ping: the node answered"); }

void ConsoleReport::downloadAccepted(std::uint32_t address, std::size_t size) {
  line("Download: " + std::to_string(size) + " bytes at " + Address(address) + " accepted");
}

void ConsoleReport::dataAcknowledged(std::size_t bytesDone, std::size_t total) {
  if (style_ == Style::kQuiet) return;
  if (style_ == Style::kTerminal) {
    // Both figures round down, so 100% appears only at the end: 1000 of 4000 bytes gives 10 cells
    // and 25%. An empty image shows as full, which avoids dividing by zero. bytesDone must not
    // exceed total, or the count of dots below would wrap.
    const std::size_t filled = total == 0 ? kBarWidth : bytesDone * kBarWidth / total;
    const int percent = total == 0 ? 100 : static_cast<int>(bytesDone * 100 / total);
    // The '\r' returns to the start of the line and no newline follows, hence the explicit flush
    // to make the bar visible.
    out_ << "\rData: [" << std::string(filled, '#') << std::string(kBarWidth - filled, '.')
         << "] " << std::setw(3) << percent << "% (" << bytesDone << " of " << total
         << " bytes)" << std::flush;
    barOpen_ = true;
    if (bytesDone >= total) interrupt();
    return;
  }
  const int tenths = total == 0 ? 10 : static_cast<int>(bytesDone * 10 / total);
  // With 1000 bytes in steps of 64, the first step is still tenth 0 and prints nothing; the
  // second, at 128, prints 10%. A step that crosses several tenths prints one line. The counter is
  // not reset, so one object serves one image.
  if (tenths <= tenthsShown_) return;
  tenthsShown_ = tenths;
  std::ostringstream text;
  text << "Data: " << std::setw(3) << tenths * 10 << "% (" << bytesDone << " of " << total
       << " bytes)";
  line(text.str());
}

void ConsoleReport::retrying(const std::string& reason, int tryNumber) {
  line("Again: " + reason + "; try " + std::to_string(tryNumber) + " of " +
       std::to_string(kTries));
}

void ConsoleReport::resetSent(ResetSeen seen) {
  line(seen == ResetSeen::kLeft
           ? "Reset: sent, the node restarts"
           : "Reset: the adapter took the frame (it does not report frames leaving), the node "
             "restarts");
}

void ConsoleReport::leftUpdater(ResetSeen seen) {
  line(seen == ResetSeen::kLeft
           ? "Start: the node left its updater (no answer to a ping after the reset)"
           : "Start: the node left its updater (no answer to a ping after the reset; the "
             "adapter does not say whether the reset frame left: imagepush --ping tells whether "
             "a boot loader still listens)");
}

void ConsoleReport::summary(const UpdateStats& stats, std::uint32_t address) {
  const double seconds = std::chrono::duration<double>(stats.took).count();
  // Rounds to the nearest whole number by adding 0.5, and gives 0 when no time was measured.
  const long long rate = seconds > 0 ? static_cast<long long>(stats.bytes / seconds + 0.5) : 0;
  line("Update done: " + std::to_string(stats.bytes) + " bytes written at " + Address(address) +
       " in " + std::to_string(stats.dataSteps) + " " + dataStepName_ +
       ", every one acknowledged; " +
       Seconds(seconds) + ", " + std::to_string(rate) + " bytes/s");
}

}  // namespace imagepush

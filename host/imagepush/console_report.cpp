#include "console_report.h"

#include <cstdio>
#include <iomanip>
#include <string>

namespace imagepush {
namespace {

std::string Address(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
  return text;
}

}  // namespace

void ConsoleReport::pinged() { out_ << "Ping: the node answered" << std::endl; }

void ConsoleReport::downloadAccepted(std::uint32_t address, std::size_t size) {
  out_ << "Download: " << size << " bytes at " << Address(address) << " accepted" << std::endl;
}

void ConsoleReport::dataAcknowledged(std::size_t bytesDone, std::size_t total) {
  const int tenths = total == 0 ? 10 : static_cast<int>(bytesDone * 10 / total);
  if (tenths <= tenthsShown_) return;
  tenthsShown_ = tenths;
  out_ << "Data: " << std::setw(3) << tenths * 10 << "% (" << bytesDone << " of " << total
       << " bytes)" << std::endl;
}

void ConsoleReport::retrying(const std::string& reason, int tryNumber) {
  out_ << "Again: " << reason << "; try " << tryNumber << " of " << kTries << std::endl;
}

void ConsoleReport::resetSent() { out_ << "Reset: sent, the node restarts" << std::endl; }

void ConsoleReport::summary(std::size_t imageSize, std::uint32_t address) {
  out_ << "Update done: " << imageSize << " bytes written at " << Address(address) << " in "
       << UpdateExchange::dataPacketCount(imageSize) << " data packets, every one acknowledged"
       << std::endl;
}

}  // namespace imagepush

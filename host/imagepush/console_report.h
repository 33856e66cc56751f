// What imagepush tells its user while an update runs: one line a phase, a
// percentage line at most every tenth of the image, and the summary.
#ifndef IMAGEPUSH_CONSOLE_REPORT_H
#define IMAGEPUSH_CONSOLE_REPORT_H

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "exchange.h"

namespace imagepush {

class ConsoleReport : public ExchangeObserver {
 public:
  explicit ConsoleReport(std::ostream& out) : out_(out) {}

  void pinged() override;
  void downloadAccepted(std::uint32_t address, std::size_t size) override;
  void dataAcknowledged(std::size_t bytesDone, std::size_t total) override;
  void retrying(const std::string& reason, int tryNumber) override;
  void resetSent() override;

  // The closing line after a whole update.
  void summary(std::size_t imageSize, std::uint32_t address);

 private:
  std::ostream& out_;
  int tenthsShown_ = 0;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_CONSOLE_REPORT_H

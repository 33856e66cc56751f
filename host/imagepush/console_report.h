// What imagepush tells its user while an update runs: one line a step; the
// data as a bar that redraws itself on a terminal, or as a line at most
// every tenth of the image elsewhere; and the summary. Quiet: nothing.
#ifndef IMAGEPUSH_CONSOLE_REPORT_H
#define IMAGEPUSH_CONSOLE_REPORT_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "session_observer.h"
#include "update_session.h"

namespace imagepush {

class ConsoleReport : public SessionObserver {
 public:
  enum class Style { kLines, kTerminal, kQuiet };

  ConsoleReport(std::ostream& out, Style style) : out_(out), style_(style) {}

  void selectSent(std::uint32_t identifier, const std::vector<std::uint8_t>& data) override;
  void waitingForBootLoader(std::chrono::milliseconds limit, bool afterSelect) override;
  void bootLoaderAnswered(std::chrono::milliseconds after, int pings) override;
  void pinged() override;
  void downloadAccepted(std::uint32_t address, std::size_t size) override;
  void dataAcknowledged(std::size_t bytesDone, std::size_t total) override;
  void retrying(const std::string& reason, int tryNumber) override;
  void resetSent(ResetSeen seen) override;
  void leftUpdater(ResetSeen seen) override;

  // What the summary calls the data steps ("data packets" through the relay
  // adapter, "data frames" over a CAN adapter).
  void setDataStepName(std::string plural) { dataStepName_ = std::move(plural); }

  // A line of its own outside the steps ("Image app.elf: ...").
  void note(const std::string& line);
  // The closing line after a whole update.
  void summary(const UpdateStats& stats, std::uint32_t address);
  // Ends a bar left half drawn, before an error is told.
  void interrupt();

 private:
  void line(const std::string& text);

  std::ostream& out_;
  Style style_;
  int tenthsShown_ = 0;
  bool barOpen_ = false;
  std::string dataStepName_ = "data packets";
};

}  // namespace imagepush

#endif  // IMAGEPUSH_CONSOLE_REPORT_H

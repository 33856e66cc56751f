// --json: the run as one JSON object on standard output, for scripts: what
// was sent, each step as it went, the bytes and time, the result and the
// exit code. The human lines stay off standard output meanwhile.
#ifndef IMAGEPUSH_JSON_REPORT_H
#define IMAGEPUSH_JSON_REPORT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "session_observer.h"
#include "update_session.h"

namespace imagepush {

class JsonReport : public SessionObserver {
 public:
  JsonReport();

  void selectSent(std::uint32_t identifier, const std::vector<std::uint8_t>& data) override;
  void waitingForBootLoader(std::chrono::milliseconds limit, bool afterSelect) override;
  void bootLoaderAnswered(std::chrono::milliseconds after, int pings) override;
  void pinged() override;
  void downloadAccepted(std::uint32_t address, std::size_t size) override;
  void dataAcknowledged(std::size_t bytesDone, std::size_t total) override;
  void retrying(const std::string& reason, int tryNumber) override;
  void resetSent(ResetSeen seen) override;
  void leftUpdater(ResetSeen seen) override;

  // A top-level field: "port", "link", "image", ...
  void set(const std::string& key, nlohmann::json value) { document_[key] = std::move(value); }
  void stats(const UpdateStats& stats);
  // Closes the object with the result and writes it, one line.
  void write(std::ostream& out, const std::string& result, int exitCode,
             const std::string& message);

 private:
  void step(nlohmann::json entry);

  nlohmann::json document_;
  std::chrono::steady_clock::time_point start_;
  std::size_t bytesAcknowledged_ = 0;
};

// Tells two observers the same.
class BothObservers : public SessionObserver {
 public:
  BothObservers(SessionObserver& first, SessionObserver& second) : a_(first), b_(second) {}

  void selectSent(std::uint32_t identifier, const std::vector<std::uint8_t>& data) override {
    a_.selectSent(identifier, data);
    b_.selectSent(identifier, data);
  }
  void waitingForBootLoader(std::chrono::milliseconds limit, bool afterSelect) override {
    a_.waitingForBootLoader(limit, afterSelect);
    b_.waitingForBootLoader(limit, afterSelect);
  }
  void bootLoaderAnswered(std::chrono::milliseconds after, int pings) override {
    a_.bootLoaderAnswered(after, pings);
    b_.bootLoaderAnswered(after, pings);
  }
  void pinged() override {
    a_.pinged();
    b_.pinged();
  }
  void downloadAccepted(std::uint32_t address, std::size_t size) override {
    a_.downloadAccepted(address, size);
    b_.downloadAccepted(address, size);
  }
  void dataAcknowledged(std::size_t bytesDone, std::size_t total) override {
    a_.dataAcknowledged(bytesDone, total);
    b_.dataAcknowledged(bytesDone, total);
  }
  void retrying(const std::string& reason, int tryNumber) override {
    a_.retrying(reason, tryNumber);
    b_.retrying(reason, tryNumber);
  }
  void resetSent(ResetSeen seen) override {
    a_.resetSent(seen);
    b_.resetSent(seen);
  }
  void leftUpdater(ResetSeen seen) override {
    a_.leftUpdater(seen);
    b_.leftUpdater(seen);
  }

 private:
  SessionObserver& a_;
  SessionObserver& b_;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_JSON_REPORT_H

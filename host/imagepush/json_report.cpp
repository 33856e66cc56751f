#include "json_report.h"

#include <cstdio>

namespace imagepush {
namespace {

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

double Seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

const char* SeenName(ResetSeen seen) { return seen == ResetSeen::kLeft ? "left" : "taken"; }

}  // namespace

JsonReport::JsonReport()
    : document_(nlohmann::json::object()), start_(std::chrono::steady_clock::now()) {
  document_["steps"] = nlohmann::json::array();
}

void JsonReport::step(nlohmann::json entry) {
  entry["at_seconds"] = Seconds(std::chrono::steady_clock::now() - start_);
  document_["steps"].push_back(std::move(entry));
}

void JsonReport::selectSent(std::uint32_t identifier, const std::vector<std::uint8_t>& data) {
  nlohmann::json bytes = nlohmann::json::array();
  for (std::uint8_t b : data) bytes.push_back(Hex(b, 2));
  step({{"step", "select"}, {"identifier", Hex(identifier, 8)}, {"data", bytes}});
}

void JsonReport::waitingForBootLoader(std::chrono::milliseconds limit, bool afterSelect) {
  step({{"step", "wait"}, {"for", "boot loader"}, {"after_select", afterSelect},
        {"limit_seconds", limit.count() / 1000.0}});
}

void JsonReport::bootLoaderAnswered(std::chrono::milliseconds after, int pings) {
  step({{"step", "ping"}, {"answered", true}, {"pings", pings},
        {"after_seconds", after.count() / 1000.0}});
}

void JsonReport::pinged() { step({{"step", "ping"}, {"answered", true}, {"pings", 1}}); }

void JsonReport::downloadAccepted(std::uint32_t address, std::size_t size) {
  step({{"step", "download"}, {"address", Hex(address, 8)}, {"bytes", size}});
}

void JsonReport::dataAcknowledged(std::size_t bytesDone, std::size_t total) {
  bytesAcknowledged_ = bytesDone;
  // One entry for the data, brought up to date, rather than one a packet.
  nlohmann::json& steps = document_["steps"];
  if (steps.empty() || steps.back()["step"] != "data") step({{"step", "data"}});
  nlohmann::json& data = steps.back();
  data["bytes_acknowledged"] = bytesDone;
  data["bytes_total"] = total;
  data["at_seconds"] = Seconds(std::chrono::steady_clock::now() - start_);
}

void JsonReport::retrying(const std::string& reason, int tryNumber) {
  step({{"step", "retry"}, {"reason", reason}, {"try", tryNumber}});
}

void JsonReport::resetSent(ResetSeen seen) {
  step({{"step", "reset"}, {"frame", SeenName(seen)}});
}

void JsonReport::leftUpdater(ResetSeen) { step({{"step", "start"}, {"left_updater", true}}); }

void JsonReport::stats(const UpdateStats& stats) {
  document_["data_steps"] = stats.dataSteps;
  document_["transfer_seconds"] = Seconds(stats.took);
}

void JsonReport::write(std::ostream& out, const std::string& result, int exitCode,
                       const std::string& message) {
  document_["bytes_acknowledged"] = bytesAcknowledged_;
  document_["seconds"] = Seconds(std::chrono::steady_clock::now() - start_);
  document_["result"] = result;
  document_["exit_code"] = exitCode;
  document_["message"] = message;
  // A path or message that is no UTF-8 must not lose the whole summary.
  out << document_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace imagepush

/*
 * Opens a file sink and a writer on it for each path that is not empty, hands every bus record to
 * the writers that exist and flushes the sinks on request; both writers get the same epoch, so
 * their times share one origin.
 */
#include "bus_traces.h"

namespace canbench {

BusTraces::BusTraces(const std::string& candumpPath, const std::string& pcapPath, bench::TraceEpoch epoch,
                     const std::string& interfaceName) {
  if (!candumpPath.empty()) {
    candumpFile_ = std::make_unique<bench::FileSink>(candumpPath);
    candump_ = std::make_unique<bench::CandumpWriter>(*candumpFile_, epoch, interfaceName);
  }
  if (!pcapPath.empty()) {
    pcapFile_ = std::make_unique<bench::FileSink>(pcapPath);
    pcap_ = std::make_unique<bench::PcapWriter>(*pcapFile_, epoch);
  }
}

void BusTraces::write(const bench::BusRecord& record) {
  if (candump_) candump_->write(record);
  if (pcap_) pcap_->write(record);
}

void BusTraces::flush() {
  if (candumpFile_) candumpFile_->flush();
  if (pcapFile_) pcapFile_->flush();
}

}  // namespace canbench

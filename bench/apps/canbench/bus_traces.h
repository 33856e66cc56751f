// One bus's trace files: a candump log and a pcap file, either or both,
// written as the bus carries each frame.
#ifndef CANBENCH_BUS_TRACES_H
#define CANBENCH_BUS_TRACES_H

#include <memory>
#include <string>

#include "bus/bus_record.h"
#include "bus/file_sink.h"
#include "bus/trace_writer.h"

namespace canbench {

class BusTraces {
 public:
  // An empty path writes no file of that kind. The log names the bus
  // `interfaceName`. Throws std::runtime_error for a file it cannot open.
  BusTraces(const std::string& candumpPath, const std::string& pcapPath, bench::TraceEpoch epoch,
            const std::string& interfaceName);

  void write(const bench::BusRecord& record);
  void flush();

 private:
  std::unique_ptr<bench::FileSink> candumpFile_, pcapFile_;
  std::unique_ptr<bench::CandumpWriter> candump_;
  std::unique_ptr<bench::PcapWriter> pcap_;
};

}  // namespace canbench

#endif  // CANBENCH_BUS_TRACES_H

// Trace files of what a bus carried, in the two formats the usual CAN tools
// read: the candump log and pcap with the SocketCAN link type.
//
// A delivered frame is written as itself. An attempt that ended in an error
// is written as the error frame a listener would have captured: class 0x20
// (no acknowledgement) or class 0x08 (protocol violation, data[2] 0x04:
// stuff error) for a frame another node's error flag destroyed. Stamps are
// the record's end time plus a start epoch in seconds.
#ifndef BENCH_BUS_TRACE_WRITER_H
#define BENCH_BUS_TRACE_WRITER_H

#include <cstdint>
#include <string>

#include "bus_record.h"
#include "trace_sink.h"

namespace bench {

class TraceWriter {
 public:
  virtual ~TraceWriter() = default;
  virtual void write(const BusRecord& record) = 0;
};

// The frame a trace shows for a record: the frame itself, or an error
// frame (identifier 0x20000000 | class, 8 data bytes).
struct TracedFrame {
  std::uint32_t canId;  // identifier with the 0x80000000 extended, 0x40000000
                        // remote and 0x20000000 error flags
  std::uint8_t length;  // data bytes, 0-8
  std::uint8_t data[8];
};

constexpr std::uint32_t kTraceExtendedFlag = 0x80000000;
constexpr std::uint32_t kTraceRemoteFlag = 0x40000000;
constexpr std::uint32_t kTraceErrorFlag = 0x20000000;
constexpr std::uint32_t kTraceErrorProtocol = 0x00000008;
constexpr std::uint32_t kTraceErrorAck = 0x00000020;
constexpr std::uint8_t kTraceProtocolStuff = 0x04;

TracedFrame tracedFrame(const BusRecord& record);

// "(1700000000.000100) can0 123#DEADBEEF" lines.
class CandumpWriter : public TraceWriter {
 public:
  CandumpWriter(ByteSink& sink, std::string interfaceName = "can0", std::uint64_t epochSeconds = 0);
  void write(const BusRecord& record) override;

 private:
  ByteSink& sink_;
  std::string interface_;
  std::uint64_t epoch_;
};

// A pcap file with link type 227: the file header on construction, then
// one 16-byte record per frame. Header and record words are in this
// machine's byte order, the CAN identifier word big-endian.
class PcapWriter : public TraceWriter {
 public:
  static constexpr std::uint32_t kMagic = 0xA1B2C3D4;
  static constexpr std::uint32_t kLinkTypeCan = 227;
  static constexpr std::uint32_t kSnapLength = 65535;
  static constexpr std::uint32_t kRecordLength = 16;

  explicit PcapWriter(ByteSink& sink, std::uint64_t epochSeconds = 0);
  void write(const BusRecord& record) override;

 private:
  ByteSink& sink_;
  std::uint64_t epoch_;
};

}  // namespace bench

#endif  // BENCH_BUS_TRACE_WRITER_H

// Trace files of what a bus carried, in the two formats the usual CAN tools
// read: the candump log and pcap with the SocketCAN link type.
//
// A delivered frame is written as itself, with its length code as sent (a
// classic frame with code 9-15 carries 8 bytes). An attempt that ended in an
// error is written as the error frame a listener would have captured: the
// bus-error bit 0x80 with class 0x20 (no acknowledgement), or with class 0x08
// (protocol violation, data[2] 0x04: stuff error) for a frame another node's
// error flag destroyed. Stamps are the record's end time after an epoch: the
// wall-clock start of the run, so tools see real dates and a first frame
// past second 0.
#ifndef BENCH_BUS_TRACE_WRITER_H
#define BENCH_BUS_TRACE_WRITER_H

#include <cstdint>
#include <string>

#include "bus_record.h"
#include "trace_sink.h"

namespace bench {

// The wall-clock time that virtual time 0 stands for.
struct TraceEpoch {
  std::uint64_t seconds = 0;
  std::uint32_t micros = 0;  // below 1000000

  // The system clock now: the epoch of a run that starts now.
  static TraceEpoch now();
};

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
  std::uint8_t length;  // data bytes (a remote frame: the requested length), 0-8
  std::uint8_t len8Dlc; // the length code 9-15 when length is 8, else 0
  std::uint8_t data[8];
};

constexpr std::uint32_t kTraceExtendedFlag = 0x80000000;
constexpr std::uint32_t kTraceRemoteFlag = 0x40000000;
constexpr std::uint32_t kTraceErrorFlag = 0x20000000;
constexpr std::uint32_t kTraceErrorProtocol = 0x00000008;
constexpr std::uint32_t kTraceErrorAck = 0x00000020;
constexpr std::uint32_t kTraceErrorBus = 0x00000080;
constexpr std::uint8_t kTraceProtocolStuff = 0x04;

TracedFrame tracedFrame(const BusRecord& record);

// "(1700000000.000100) can0 123#DEADBEEF" lines; a length code above 8
// follows the data as "_<code>" (123#1122334455667788_E, 123#R8_9).
// A run's trace takes TraceEpoch::now() at its start; the default epoch 0
// suits comparisons with logs recorded in virtual time.
class CandumpWriter : public TraceWriter {
 public:
  // Throws std::invalid_argument for an epoch with 1000000 micros or more.
  explicit CandumpWriter(ByteSink& sink, TraceEpoch epoch = {}, std::string interfaceName = "can0");
  void write(const BusRecord& record) override;

 private:
  ByteSink& sink_;
  TraceEpoch epoch_;
  std::string interface_;
};

// A pcap file with link type 227: the file header on construction, then
// one 16-byte record per frame (struct can_frame: identifier, length, pad,
// reserved, len8_dlc, data). Header and record words are in this machine's
// byte order, the CAN identifier word big-endian.
class PcapWriter : public TraceWriter {
 public:
  static constexpr std::uint32_t kMagic = 0xA1B2C3D4;
  static constexpr std::uint32_t kLinkTypeCan = 227;
  static constexpr std::uint32_t kSnapLength = 65535;
  static constexpr std::uint32_t kRecordLength = 16;

  // Throws std::invalid_argument for an epoch with 1000000 micros or more.
  explicit PcapWriter(ByteSink& sink, TraceEpoch epoch = {});
  void write(const BusRecord& record) override;

 private:
  ByteSink& sink_;
  TraceEpoch epoch_;
};

}  // namespace bench

#endif  // BENCH_BUS_TRACE_WRITER_H

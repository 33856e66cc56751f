/*
 * Turns bus records into candump text lines or pcap binary records. Both writers pass a record
 * through tracedFrame() for identifier word, length and data, and through stamp() for the time,
 * then hand the bytes to the caller's sink. They keep only a reference to that sink, so it has to
 * outlive them. The pcap constructor emits the file header at once, so it has to come before other
 * output to the sink.
 */
#include "trace_writer.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

constexpr std::uint64_t kMicrosPerSecond = 1'000'000;

// Cuts picoseconds to whole microseconds and carries into the seconds. With an epoch of 10 s and
// 999900 us, t = 250000000 ps adds 250 us: the total of 1000150 gives 11 s and 150 us.
void stamp(Picos t, const TraceEpoch& epoch, std::uint64_t& seconds, std::uint64_t& micros) {
  const std::uint64_t total = epoch.micros + t / 1'000'000ULL;
  seconds = epoch.seconds + total / kMicrosPerSecond;
  micros = total % kMicrosPerSecond;
}

// Runs in the constructors' initializer lists, so a bad epoch throws before the pcap header
// reaches the sink.
TraceEpoch checked(TraceEpoch epoch) {
  if (epoch.micros >= kMicrosPerSecond) {
    throw std::invalid_argument("trace epoch with " + std::to_string(epoch.micros) + " microseconds");
  }
  return epoch;
}

// Uses the low four bits only, so a whole byte may be passed for its second digit: 0x3A gives 'A'.
char hexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

template <typename T>
void putNative(ByteSink& sink, T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  sink.write(bytes, sizeof(T));
}

}  // namespace

TraceEpoch TraceEpoch::now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  TraceEpoch e;
  // Both parts come from one clock reading, so they cannot straddle a second boundary.
  e.seconds = static_cast<std::uint64_t>(micros) / kMicrosPerSecond;
  e.micros = static_cast<std::uint32_t>(static_cast<std::uint64_t>(micros) % kMicrosPerSecond);
  return e;
}

TracedFrame tracedFrame(const BusRecord& record) {
  // Zeroed first: data bytes not set below go into the trace as 0.
  TracedFrame t{};
  const CanFrame& f = record.frame;
  switch (record.outcome) {
    case FrameOutcome::Delivered:
      t.canId = f.id | (f.extended ? kTraceExtendedFlag : 0) | (f.remote ? kTraceRemoteFlag : 0);
      // Code 12 gives length 8 and len8Dlc 12; code 5 gives length 5 and len8Dlc 0.
      t.length = static_cast<std::uint8_t>(f.dlc > 8 ? 8 : f.dlc);
      t.len8Dlc = static_cast<std::uint8_t>(f.dlc > 8 ? f.dlc : 0);
      for (std::size_t i = 0; i < f.dataBytes(); ++i) {
        t.data[i] = f.data[i];
      }
      break;
    case FrameOutcome::AckError:
      t.canId = kTraceErrorFlag | kTraceErrorBus | kTraceErrorAck;
      t.length = 8;
      break;
    case FrameOutcome::Destroyed:
      t.canId = kTraceErrorFlag | kTraceErrorBus | kTraceErrorProtocol;
      t.length = 8;
      t.data[2] = kTraceProtocolStuff;
      break;
  }
  return t;
}

CandumpWriter::CandumpWriter(ByteSink& sink, TraceEpoch epoch, std::string interfaceName)
    : sink_(sink), epoch_(checked(epoch)), interface_(std::move(interfaceName)) {}

void CandumpWriter::write(const BusRecord& record) {
  const TracedFrame t = tracedFrame(record);
  std::uint64_t seconds = 0;
  std::uint64_t micros = 0;
  stamp(record.end, epoch_, seconds, micros);

  char buf[96];
  std::string line;
  std::snprintf(buf, sizeof buf, "(%010" PRIu64 ".%06" PRIu64 ") ", seconds, micros);
  line += buf;
  line += interface_;
  // Error frames take eight digits as well: a missing acknowledgement prints as 200000A0# and
  // sixteen zeros.
  const bool longId = (t.canId & (kTraceExtendedFlag | kTraceErrorFlag)) != 0;
  // The error flag shows in the identifier; the extended and remote flags do not.
  std::snprintf(buf, sizeof buf, longId ? " %08X#" : " %03X#",
                static_cast<unsigned>(t.canId & (0x1FFFFFFF | kTraceErrorFlag)));
  line += buf;
  if ((t.canId & kTraceRemoteFlag) != 0) {
    line += 'R';
    if (t.length != 0) {
      line += std::to_string(t.length);
    }
  } else {
    for (unsigned i = 0; i < t.length; ++i) {
      line += hexDigit(t.data[i] >> 4);
      line += hexDigit(t.data[i]);
    }
  }
  if (t.len8Dlc != 0) {
    line += '_';
    line += hexDigit(t.len8Dlc);
  }
  line += '\n';
  sink_.write(line.data(), line.size());
}

PcapWriter::PcapWriter(ByteSink& sink, TraceEpoch epoch) : sink_(sink), epoch_(checked(epoch)) {
  putNative<std::uint32_t>(sink_, kMagic);
  // Format version 2.4, major number first.
  putNative<std::uint16_t>(sink_, 2);
  putNative<std::uint16_t>(sink_, 4);
  putNative<std::int32_t>(sink_, 0);   // time zone
  putNative<std::uint32_t>(sink_, 0);  // significant figures
  putNative<std::uint32_t>(sink_, kSnapLength);
  putNative<std::uint32_t>(sink_, kLinkTypeCan);
}

void PcapWriter::write(const BusRecord& record) {
  const TracedFrame t = tracedFrame(record);
  std::uint64_t seconds = 0;
  std::uint64_t micros = 0;
  stamp(record.end, epoch_, seconds, micros);
  putNative<std::uint32_t>(sink_, static_cast<std::uint32_t>(seconds));
  putNative<std::uint32_t>(sink_, static_cast<std::uint32_t>(micros));
  // Captured length and original length, equal because nothing is cut off.
  putNative<std::uint32_t>(sink_, kRecordLength);
  putNative<std::uint32_t>(sink_, kRecordLength);

  std::uint8_t body[kRecordLength] = {};
  // Shifts fix the big-endian order whatever the machine's own order is.
  body[0] = static_cast<std::uint8_t>(t.canId >> 24);
  body[1] = static_cast<std::uint8_t>(t.canId >> 16);
  body[2] = static_cast<std::uint8_t>(t.canId >> 8);
  body[3] = static_cast<std::uint8_t>(t.canId);
  body[4] = t.length;
  body[7] = t.len8Dlc;
  std::memcpy(body + 8, t.data, 8);
  sink_.write(body, sizeof body);
}

}  // namespace bench

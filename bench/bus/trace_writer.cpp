#include "trace_writer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace bench {
namespace {

void stamp(Picos t, std::uint64_t epoch, std::uint64_t& seconds, std::uint64_t& micros) {
  seconds = epoch + t / kPicosPerSecond;
  micros = (t % kPicosPerSecond) / 1'000'000ULL;
}

template <typename T>
void putNative(ByteSink& sink, T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  sink.write(bytes, sizeof(T));
}

}  // namespace

TracedFrame tracedFrame(const BusRecord& record) {
  TracedFrame t{};
  const CanFrame& f = record.frame;
  switch (record.outcome) {
    case FrameOutcome::Delivered:
      t.canId = f.id | (f.extended ? kTraceExtendedFlag : 0) | (f.remote ? kTraceRemoteFlag : 0);
      t.length = static_cast<std::uint8_t>(f.remote ? (f.dlc > 8 ? 8 : f.dlc) : f.dataBytes());
      for (std::size_t i = 0; i < f.dataBytes(); ++i) {
        t.data[i] = f.data[i];
      }
      break;
    case FrameOutcome::AckError:
      t.canId = kTraceErrorFlag | kTraceErrorAck;
      t.length = 8;
      break;
    case FrameOutcome::Destroyed:
      t.canId = kTraceErrorFlag | kTraceErrorProtocol;
      t.length = 8;
      t.data[2] = kTraceProtocolStuff;
      break;
  }
  return t;
}

CandumpWriter::CandumpWriter(ByteSink& sink, std::string interfaceName, std::uint64_t epochSeconds)
    : sink_(sink), interface_(std::move(interfaceName)), epoch_(epochSeconds) {}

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
      std::snprintf(buf, sizeof buf, "%02X", t.data[i]);
      line += buf;
    }
  }
  line += '\n';
  sink_.write(line.data(), line.size());
}

PcapWriter::PcapWriter(ByteSink& sink, std::uint64_t epochSeconds) : sink_(sink), epoch_(epochSeconds) {
  putNative<std::uint32_t>(sink_, kMagic);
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
  putNative<std::uint32_t>(sink_, kRecordLength);
  putNative<std::uint32_t>(sink_, kRecordLength);

  std::uint8_t body[kRecordLength] = {};
  body[0] = static_cast<std::uint8_t>(t.canId >> 24);
  body[1] = static_cast<std::uint8_t>(t.canId >> 16);
  body[2] = static_cast<std::uint8_t>(t.canId >> 8);
  body[3] = static_cast<std::uint8_t>(t.canId);
  body[4] = t.length;
  std::memcpy(body + 8, t.data, 8);
  sink_.write(body, sizeof body);
}

}  // namespace bench

/*
 * Turns the rig's two messages into flat bytes and back. A message is one tag byte followed by its
 * fields in a fixed order, with integers stored low byte first. Nothing in the bytes names a
 * field, so each decode function must read through Reader in exactly the order its encode function
 * wrote through Writer; a change on one side needs the same change on the other. Decoding throws
 * on a wrong tag, a short message, an implausible count or leftover bytes.
 */
#include "rig_protocol.h"

#include <stdexcept>

namespace bench {

namespace {

constexpr std::uint8_t kRun = 1;
constexpr std::uint8_t kDone = 2;

class Writer {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u32(std::uint32_t v) {
    // Low byte first: 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void node(const NodeState& n) {
    u32(n.bitRate);
    u8(n.drivesBus ? 1 : 0);
  }
  void frames(const std::vector<TimedFrame>& fs) {
    u32(static_cast<std::uint32_t>(fs.size()));
    // The data bytes are written in full whatever dlc says, so a frame takes the same space
    // whether or not its data is used.
    for (const auto& f : fs) {
      u32(f.frame.id);
      // Bit 0 is extended and bit 1 is remote, so a frame with both set gives 3.
      u8(static_cast<std::uint8_t>((f.frame.extended ? 1 : 0) | (f.frame.remote ? 2 : 0)));
      u8(f.frame.dlc);
      for (std::uint8_t b : f.frame.data) u8(b);
      u64(f.start);
      u64(f.end);
    }
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& b) : b_(b) {}
  std::uint8_t u8() {
    if (pos_ >= b_.size()) throw std::runtime_error("rig message cut short");
    return b_[pos_++];
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    // The byte is widened before the shift, as a plain int could not hold a high byte moved up by
    // 24.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(u8()) << (8 * i);
    return v;
  }
  NodeState node() {
    NodeState n;
    n.bitRate = u32();
    n.drivesBus = u8() != 0;
    return n;
  }
  std::vector<TimedFrame> frames() {
    const std::uint32_t count = u32();
    // Checked before the vector is sized, so a corrupt count cannot ask for a huge allocation. A
    // frame takes more than one byte, so a valid count stays below the message size.
    if (count > b_.size()) throw std::runtime_error("rig message has a bad frame count");
    std::vector<TimedFrame> fs(count);
    for (auto& f : fs) {
      f.frame.id = u32();
      const std::uint8_t flags = u8();
      f.frame.extended = (flags & 1) != 0;
      f.frame.remote = (flags & 2) != 0;
      f.frame.dlc = u8();
      for (auto& b : f.frame.data) b = u8();
      f.start = u64();
      f.end = u64();
    }
    return fs;
  }
  // Called after the last field, so that a message longer than its fields is refused too.
  void end() const {
    if (pos_ != b_.size()) throw std::runtime_error("rig message has trailing bytes");
  }

 private:
  // A reference, not a copy: the buffer must outlive the Reader.
  const std::vector<std::uint8_t>& b_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode(const RunMessage& m) {
  Writer w;
  w.u8(kRun);
  w.u64(m.until);
  w.node(m.peers);
  w.frames(m.frames);
  w.u8(m.quit ? 1 : 0);
  return w.take();
}

std::vector<std::uint8_t> encode(const DoneMessage& m) {
  Writer w;
  w.u8(kDone);
  w.u64(m.now);
  w.node(m.node);
  w.frames(m.frames);
  w.u32(static_cast<std::uint32_t>(m.log.size()));
  for (const auto& line : m.log) {
    // The length goes first, so a line may hold newlines or zero bytes.
    w.u32(static_cast<std::uint32_t>(line.size()));
    for (char c : line) w.u8(static_cast<std::uint8_t>(c));
  }
  return w.take();
}

RunMessage decodeRun(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  if (r.u8() != kRun) throw std::runtime_error("expected a run message");
  RunMessage m;
  m.until = r.u64();
  m.peers = r.node();
  m.frames = r.frames();
  m.quit = r.u8() != 0;
  r.end();
  return m;
}

DoneMessage decodeDone(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  if (r.u8() != kDone) throw std::runtime_error("expected a done message");
  DoneMessage m;
  m.now = r.u64();
  m.node = r.node();
  m.frames = r.frames();
  const std::uint32_t lines = r.u32();
  if (lines > bytes.size()) throw std::runtime_error("rig message has a bad line count");
  for (std::uint32_t i = 0; i < lines; ++i) {
    const std::uint32_t len = r.u32();
    // Only a coarse bound; a length that passes it but runs beyond the remaining bytes still
    // throws in u8.
    if (len > bytes.size()) throw std::runtime_error("rig message has a bad line length");
    std::string line;
    for (std::uint32_t j = 0; j < len; ++j) line.push_back(static_cast<char>(r.u8()));
    m.log.push_back(std::move(line));
  }
  r.end();
  return m;
}

}  // namespace bench

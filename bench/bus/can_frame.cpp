/*
 * Builds and checks frames and derives from them the bit counts, durations and arbitration keys
 * that the bus works with. frameBits() lays out the bits with unstuffedBits(), which appends the
 * result of crc15(), and then counts the stuff bits over the whole sequence. bitsToPicos() turns
 * such counts into time. The functions share no state, so each result depends only on the
 * arguments.
 */
#include "can_frame.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace bench {
namespace {

constexpr std::uint32_t kStandardIdMax = 0x7FF;
constexpr std::uint32_t kExtendedIdMax = 0x1FFFFFFF;

CanFrame withData(std::uint32_t id, bool extended, std::initializer_list<std::uint8_t> bytes) {
  // Checked before the copy, since data has room for 8 bytes and validate() would accept a length
  // code up to 15.
  if (bytes.size() > 8) {
    throw std::invalid_argument("a CAN frame carries at most 8 data bytes");
  }
  CanFrame f;
  f.id = id;
  f.extended = extended;
  f.dlc = static_cast<std::uint8_t>(bytes.size());
  std::size_t i = 0;
  for (std::uint8_t b : bytes) {
    f.data[i++] = b;
  }
  validate(f);
  return f;
}

// Appends the low count bits, most significant first: value 5 with count 4 gives 0, 1, 0, 1.
void appendBits(std::vector<std::uint8_t>& bits, std::uint32_t value, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    bits.push_back(static_cast<std::uint8_t>((value >> i) & 1u));
  }
}

}  // namespace

CanFrame CanFrame::standard(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  return withData(id, false, bytes);
}

CanFrame CanFrame::extendedId(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  return withData(id, true, bytes);
}

CanFrame CanFrame::remoteRequest(std::uint32_t id, bool extended, std::uint8_t dlc) {
  CanFrame f;
  f.id = id;
  f.extended = extended;
  f.remote = true;
  f.dlc = dlc;
  validate(f);
  return f;
}

// Only bytes that are sent count, so leftovers beyond the length or in a remote frame are ignored.
// Length codes 8 and 9 differ even though both carry 8 bytes.
bool CanFrame::operator==(const CanFrame& o) const {
  if (id != o.id || extended != o.extended || remote != o.remote || dlc != o.dlc) {
    return false;
  }
  for (std::size_t i = 0; i < dataBytes(); ++i) {
    if (data[i] != o.data[i]) {
      return false;
    }
  }
  return true;
}

// A standard frame 0x12 with bytes 1 and 2 gives "012#0102", and a remote request for 3 bytes
// gives "012#R3". A code above 8 is spelled out, because the data alone would look like code 8.
std::string describe(const CanFrame& frame) {
  char buf[40];
  std::snprintf(buf, sizeof buf, frame.extended ? "%08X#" : "%03X#", static_cast<unsigned>(frame.id));
  std::string s = buf;
  if (frame.remote) {
    s += 'R';
    if (frame.dlc != 0) {
      s += std::to_string(frame.dlc);
    }
    return s;
  }
  for (std::size_t i = 0; i < frame.dataBytes(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", frame.data[i]);
    s += buf;
  }
  if (frame.dlc > 8) {
    s += " (dlc " + std::to_string(frame.dlc) + ")";
  }
  return s;
}

std::ostream& operator<<(std::ostream& os, const CanFrame& frame) { return os << describe(frame); }

void validate(const CanFrame& frame) {
  if (frame.extended ? frame.id > kExtendedIdMax : frame.id > kStandardIdMax) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "identifier 0x%X does not fit a %s frame",
                  static_cast<unsigned>(frame.id), frame.extended ? "29-bit" : "11-bit");
    throw std::invalid_argument(buf);
  }
  if (frame.dlc > 15) {
    throw std::invalid_argument("data length code " + std::to_string(frame.dlc) + " exceeds 15");
  }
}

std::vector<std::uint8_t> unstuffedBits(const CanFrame& frame) {
  const std::uint32_t rtr = frame.remote ? 1u : 0u;
  std::vector<std::uint8_t> bits;
  bits.reserve(54 + 64 + 15);
  bits.push_back(0);  // start of frame
  if (frame.extended) {
    appendBits(bits, frame.id >> 18, 11);  // base identifier
    bits.push_back(1);                     // SRR
    bits.push_back(1);                     // IDE
    appendBits(bits, frame.id & 0x3FFFF, 18);
    bits.push_back(static_cast<std::uint8_t>(rtr));
    bits.push_back(0);  // r1
    bits.push_back(0);  // r0
  } else {
    appendBits(bits, frame.id, 11);
    bits.push_back(static_cast<std::uint8_t>(rtr));
    bits.push_back(0);  // IDE
    bits.push_back(0);  // r0
  }
  appendBits(bits, frame.dlc, 4);
  for (std::size_t i = 0; i < frame.dataBytes(); ++i) {
    appendBits(bits, frame.data[i], 8);
  }
  // The CRC is computed before its own bits are appended, so it covers start of frame through
  // data. A standard frame with 2 data bytes comes to 19 + 16 + 15 = 50 bits.
  appendBits(bits, crc15(bits), 15);
  return bits;
}

std::uint16_t crc15(const std::vector<std::uint8_t>& bits) {
  std::uint16_t crc = 0;
  for (std::uint8_t bit : bits) {
    // The register's top bit is compared with the incoming bit before the shift drops it. From
    // zero, a 0 bit leaves the register at 0 and a 1 bit makes it 0x4599.
    const bool feedback = ((crc >> 14) & 1u) != (bit & 1u);
    crc = static_cast<std::uint16_t>((crc << 1) & 0x7FFF);
    if (feedback) {
      crc ^= 0x4599;
    }
  }
  return crc;
}

unsigned countStuffBits(const std::vector<std::uint8_t>& bits) {
  unsigned stuffed = 0;
  unsigned run = 0;
  // 2 equals no bit value, so the first bit always starts a new run.
  std::uint8_t last = 2;
  for (std::uint8_t bit : bits) {
    if (bit == last) {
      ++run;
    } else {
      last = bit;
      run = 1;
    }
    if (run == 5) {
      // The complement goes out next and starts a run of its own.
      ++stuffed;
      // The stuff bit counts towards the next run: five 0s followed by four 1s need two stuff
      // bits, as the inserted 1 and the four 1s make five again.
      last = static_cast<std::uint8_t>(bit ^ 1u);
      run = 1;
    }
  }
  return stuffed;
}

FrameBits frameBits(const CanFrame& frame) {
  const std::vector<std::uint8_t> bits = unstuffedBits(frame);
  FrameBits fb;
  fb.stuffedRegion = static_cast<unsigned>(bits.size());
  fb.stuffBits = countStuffBits(bits);
  std::uint16_t crc = 0;
  // Reads the CRC back from the last 15 bits, where unstuffedBits() put it, instead of computing
  // it again.
  for (std::size_t i = bits.size() - 15; i < bits.size(); ++i) {
    crc = static_cast<std::uint16_t>((crc << 1) | bits[i]);
  }
  fb.crc = crc;
  return fb;
}

Picos bitsToPicos(std::uint64_t bits, std::uint32_t bitRate) {
  if (bitRate == 0) {
    throw std::invalid_argument("bit rate 0");
  }
  // Multiplying first means the division rounds once for the whole span and not once per bit.
  return bits * kPicosPerSecond / bitRate;
}

std::uint64_t arbitrationKey(const CanFrame& frame) {
  // Base identifier, then RTR (standard) or SRR (extended), then IDE, then
  // the identifier extension and RTR of an extended frame: 32 bits in
  // transmission order, 0 dominant.
  const std::uint64_t rtr = frame.remote ? 1u : 0u;
  if (frame.extended) {
    return (static_cast<std::uint64_t>(frame.id >> 18) << 21) | (1ull << 20) | (1ull << 19) |
           (static_cast<std::uint64_t>(frame.id & 0x3FFFF) << 1) | rtr;
  }
  // Bit 19, the IDE position, stays 0. For base identifier 1 a data frame gives 0x200000, a remote
  // frame 0x300000 and an extended frame at least 0x380000, so the extended frame loses to both.
  return (static_cast<std::uint64_t>(frame.id) << 21) | (rtr << 20);
}

}  // namespace bench

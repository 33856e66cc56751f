// A classic CAN frame and how long it occupies the bus.
//
// Frame timing is computed here and nowhere else: the bus, the controller's
// loopback and the tests all take bit counts and durations from these
// functions.
#ifndef BENCH_BUS_CAN_FRAME_H
#define BENCH_BUS_CAN_FRAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

#include "chip/timeline.h"

namespace bench {

struct CanFrame {
  std::uint32_t id = 0;       // 11 bits, or 29 bits when extended
  bool extended = false;      // 29-bit identifier format
  bool remote = false;        // remote frame: no data field
  std::uint8_t dlc = 0;       // data length code 0-15; 9 to 15 carry 8 bytes
  std::array<std::uint8_t, 8> data{};

  // Bytes in the data field: none for a remote frame, at most 8.
  std::size_t dataBytes() const { return remote ? 0 : (dlc > 8 ? 8 : dlc); }

  static CanFrame standard(std::uint32_t id, std::initializer_list<std::uint8_t> bytes = {});
  static CanFrame extendedId(std::uint32_t id, std::initializer_list<std::uint8_t> bytes = {});
  static CanFrame remoteRequest(std::uint32_t id, bool extended, std::uint8_t dlc);

  bool operator==(const CanFrame& o) const;
  bool operator!=(const CanFrame& o) const { return !(*this == o); }
};

// "1F020080#0102" style (identifier, '#', data, or 'R' and the code for a
// remote frame) for messages and test output.
std::string describe(const CanFrame& frame);
std::ostream& operator<<(std::ostream& os, const CanFrame& frame);

// Throws std::invalid_argument naming the field when an identifier does not
// fit its format or the length code exceeds 15.
void validate(const CanFrame& frame);

// The bits of one frame on the bus.
struct FrameBits {
  unsigned stuffedRegion = 0;  // start of frame to end of CRC, before stuffing
  unsigned stuffBits = 0;      // inserted after every five equal bits there
  std::uint16_t crc = 0;       // the frame's CRC-15

  // CRC delimiter, ack slot and delimiter, end of frame, intermission.
  static constexpr unsigned kTrailer = 1 + 2 + 7 + 3;
  // From the ack delimiter to the end of end of frame.
  static constexpr unsigned kAfterAck = 7;
  // Intermission after end of frame or an error frame.
  static constexpr unsigned kIntermission = 3;

  // Start of frame to end of intermission.
  unsigned total() const { return stuffedRegion + stuffBits + kTrailer; }
  // Start of frame to the end of the ack slot.
  unsigned throughAckSlot() const { return stuffedRegion + stuffBits + 2; }
  // Start of frame to the end of the ack delimiter, where a missing
  // acknowledgement is detected.
  unsigned throughAckDelimiter() const { return stuffedRegion + stuffBits + 3; }
  // Start of frame to the end of end of frame: the frame is valid then.
  unsigned throughEndOfFrame() const { return total() - kIntermission; }
};

// The stuffed region of a frame as transmitted before stuffing: start of
// frame, arbitration and control fields, data and the CRC (0 is dominant).
std::vector<std::uint8_t> unstuffedBits(const CanFrame& frame);
// CRC-15 (polynomial 0x4599) over bits.
std::uint16_t crc15(const std::vector<std::uint8_t>& bits);
// Stuff bits a transmitter inserts into bits.
unsigned countStuffBits(const std::vector<std::uint8_t>& bits);

FrameBits frameBits(const CanFrame& frame);

// Time of `bits` bit periods at `bitRate` bit/s.
Picos bitsToPicos(std::uint64_t bits, std::uint32_t bitRate);

// Arbitration order: the frame with the smaller key wins the bus. It is the
// arbitration field bit by bit, so standard frames beat extended frames of
// the same base identifier and data frames beat remote frames.
std::uint64_t arbitrationKey(const CanFrame& frame);

}  // namespace bench

#endif  // BENCH_BUS_CAN_FRAME_H

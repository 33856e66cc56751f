// Messages between the bus process of a multi-board rig and its board
// processes. The bus process runs every board in steps of virtual time:
// it sends each board a Run message (up to when, what the other boards
// look like on the bus, the frames they sent), and each board answers with
// a Done message (its own bus state, the frames it sent, what it logged).
#ifndef BENCH_RIG_RIG_PROTOCOL_H
#define BENCH_RIG_RIG_PROTOCOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "bus/can_frame.h"
#include "chip/timeline.h"

namespace bench {

// How a board's controller takes part in the bus.
struct NodeState {
  std::uint32_t bitRate = 0;  // 0: not on the bus
  bool drivesBus = false;
};

struct TimedFrame {
  CanFrame frame;
  Picos start = 0;
  Picos end = 0;
};

struct RunMessage {
  Picos until = 0;
  NodeState peers;                 // the other boards, as one node
  std::vector<TimedFrame> frames;  // what the other boards got through
  bool quit = false;
};

struct DoneMessage {
  Picos now = 0;
  NodeState node;
  std::vector<TimedFrame> frames;  // what this board got through
  std::vector<std::string> log;    // lines for the rig's log
};

std::vector<std::uint8_t> encode(const RunMessage& m);
std::vector<std::uint8_t> encode(const DoneMessage& m);
// Throw std::runtime_error for a malformed message.
RunMessage decodeRun(const std::vector<std::uint8_t>& bytes);
DoneMessage decodeDone(const std::vector<std::uint8_t>& bytes);

}  // namespace bench

#endif  // BENCH_RIG_RIG_PROTOCOL_H

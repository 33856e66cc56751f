/*
 * Puts one simulated board on a simulated CAN bus, runs it until chosen serial or bus events
 * occur, and turns what was recorded into text and results. The constructor joins board and bus;
 * start loads the images and applies power, so it comes before the run methods. The readers work
 * from the records that the UART and the bus build up, and resultOf gathers these with flash,
 * counters and time. tinyProgram stands apart: it builds a small flash image, vector table
 * included, from halfwords.
 */
#include "isa_bench.h"

#include "bus/trace_sink.h"
#include "bus/trace_writer.h"
#include "chip/can.h"
#include "chip/uart.h"

namespace isatest {

std::string image(const std::string& file) { return bench::IsaBoard::imagePath(file); }

// The bus runs on the timeline of the board's chip, so board must be constructed before bus.
IsaBench::IsaBench(std::uint32_t bitRate) : board(kBoardNode), bus(board.chip().timeline(), bitRate) {
  bus.attach(board.chip().can0(), kBoardNode);
}

void IsaBench::start(const std::vector<std::string>& images) {
  for (const std::string& file : images) {
    board.loadElf(image(file));
  }
  board.powerOn();
}

std::string IsaBench::console() const {
  std::string text;
  for (const bench::Uart::LineByte& b : const_cast<bench::IsaBoard&>(board).chip().uart0().transmitted()) {
    text.push_back(static_cast<char>(b.value));
  }
  return text;
}

std::vector<std::string> IsaBench::lines() const {
  std::vector<std::string> out;
  const std::string text = console();
  std::size_t begin = 0;
  // Text after the last newline is left out: "a\r\nb" gives just "a". Empty lines are kept.
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', begin)) {
    std::string line = text.substr(begin, nl - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    begin = nl + 1;
  }
  return out;
}

bool IsaBench::runUntilLines(std::size_t count, bench::Picos limit) {
  const auto& sent = board.chip().uart0().transmitted();
  // Both counters outlive the single call of the condition, so each check looks only at new bytes.
  // Lines sent before this call count too, as scanning starts at the first byte.
  std::size_t scanned = 0, ends = 0;
  return board.runUntil(
      [&] {
        for (; scanned < sent.size(); ++scanned) ends += sent[scanned].value == '\n' ? 1 : 0;
        return ends >= count;
      },
      limit);
}

bool IsaBench::runUntilDelivered(std::size_t count, bench::Picos limit) {
  const auto& records = bus.records();
  std::size_t scanned = 0, delivered = 0;
  return board.runUntil(
      [&] {
        // As in runUntilLines, the count runs from the first record, and only frames this board
        // sent successfully add to it.
        for (; scanned < records.size(); ++scanned) {
          delivered += records[scanned].sender == kBoardNode &&
                       records[scanned].outcome == bench::FrameOutcome::Delivered;
        }
        return delivered >= count;
      },
      limit);
}

std::vector<bench::BusRecord> IsaBench::delivered() const {
  std::vector<bench::BusRecord> out;
  for (const bench::BusRecord& r : bus.recordsFrom(kBoardNode)) {
    if (r.outcome == bench::FrameOutcome::Delivered) out.push_back(r);
  }
  return out;
}

std::string IsaBench::candump() const {
  bench::MemorySink sink;
  bench::CandumpWriter writer(sink);
  for (const bench::BusRecord& r : bus.records()) writer.write(r);
  return sink.text();
}

RunResult resultOf(IsaBench& b) {
  RunResult r;
  for (const bench::Uart::LineByte& c : b.board.chip().uart0().transmitted()) {
    // The start time is kept with each byte, so equal text sent at different moments gives
    // different results.
    r.console.emplace_back(c.start, c.value);
  }
  r.trace = b.candump();
  const bench::FlashMemory& flash = b.board.chip().flash();
  // Copies the flash, so the result stays valid after the bench is gone.
  r.flash.assign(flash.at(0), flash.at(0) + bench::FlashMemory::kSize);
  const bench::IsaBoard::Stats s = b.board.stats();
  r.instructions = s.instructions;
  r.skipped = b.board.skippedInstructions();
  r.cycles = s.cycles;
  r.pc = s.pc;
  r.now = b.board.now();
  return r;
}

std::vector<std::uint8_t> tinyProgram(const std::vector<std::uint16_t>& code,
                                      const std::map<unsigned, std::uint32_t>& handlers,
                                      const std::map<std::uint32_t, std::vector<std::uint16_t>>& more) {
  // Bytes nobody sets read as 0xFF, like erased flash, including gaps opened by a later resize.
  std::vector<std::uint8_t> bytes(kTinyCode, 0xFF);
  auto putWord = [&bytes](std::uint32_t at, std::uint32_t v) {
    if (bytes.size() < at + 4) bytes.resize(at + 4, 0xFF);
    for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto putHalves = [&bytes](std::uint32_t at, const std::vector<std::uint16_t>& h) {
    if (bytes.size() < at + 2 * h.size()) bytes.resize(at + 2 * h.size(), 0xFF);
    for (std::size_t i = 0; i < h.size(); ++i) {
      bytes[at + 2 * i] = static_cast<std::uint8_t>(h[i]);
      bytes[at + 2 * i + 1] = static_cast<std::uint8_t>(h[i] >> 8);
    }
  };
  // A Cortex-M core takes its initial stack pointer from word 0 and its reset address from word 1.
  // Bit 0 of a vector must be set, as it selects Thumb state.
  putWord(0, 0x20008000);
  putWord(4, kTinyCode | 1u);
  // The vector of exception 15 goes to byte 60. The table must end before kTinyCode, or the code
  // written next would cover it.
  for (const auto& [exception, address] : handlers) putWord(4 * exception, address | 1u);
  putHalves(kTinyCode, code);
  // Written last, so these halfwords win where they overlap the code.
  for (const auto& [address, halves] : more) putHalves(address, halves);
  return bytes;
}

}  // namespace isatest

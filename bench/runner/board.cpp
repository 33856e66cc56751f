/*
 * Writes a program's vector table into the chip's flash and passes run requests to the processor
 * that executes it. Flash must hold a table before the first run after powerOn, since the
 * processor then resets the chip and reads its stack pointer and entry address from the first two
 * words.
 */
#include "board.h"

#include "processor.h"

namespace bench {

namespace {
constexpr std::uint32_t kInitialStack = 0x20008000;  // top of SRAM
}

// The processor works on the chip, so the chip is built first and, by member order, destroyed
// last.
Board::Board() : chip_(std::make_unique<Tm4c123>()), cpu_(std::make_unique<Processor>(*chip_)) {}

Board::~Board() { cpu_->powerOff(); }

Picos Board::now() const { return cpu_->now(); }

void Board::flash(const Program& program) {
  CodeMap& code = chip_->code();
  const std::uint32_t entry = code.addEntry(program.name + " reset", program.main);
  // Starts at 1 so that the stack and reset words always fit; a highest vector of 21 gives 22
  // words, 88 bytes.
  unsigned last = 1;
  for (const auto& h : program.handlers) {
    last = std::max(last, h.first);
  }
  std::vector<std::uint8_t> table(4 * (last + 1), 0xFF);
  // Stores words little-endian: 0x20008000 becomes 00 80 00 20.
  auto put = [&table](unsigned index, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
      table[4 * index + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  put(0, kInitialStack);
  put(1, entry);
  for (const auto& h : program.handlers) {
    put(h.first, code.addressOf(h.second, program.name + " vector " + std::to_string(h.first)));
  }
  chip_->flash().eraseAll();
  chip_->flash().load(0, table);
}

void Board::powerOn() { cpu_->powerOn(); }

void Board::powerOff() {
  cpu_->powerOff();
  chip_->reset();
}

// The span counts from the processor's time, which includes blocks not yet charged to the chip's
// timeline.
void Board::runFor(Picos span) { cpu_->runUntil(now() + span, nullptr); }

void Board::runUntil(Picos when) { cpu_->runUntil(when, nullptr); }

bool Board::runUntil(const std::function<bool()>& done, Picos limit) { return cpu_->runUntil(now() + limit, done); }

std::optional<std::string> Board::halted() const { return cpu_->halted(); }

std::uint64_t Board::seamCalls() const { return cpu_->seamCalls(); }

std::uint64_t Board::interruptsTaken() const { return cpu_->interruptsTaken(); }

void Board::onEnter(std::function<void(const std::string&)> observer) { cpu_->onEnter(std::move(observer)); }

void Board::setPollAcceleration(unsigned factor) { cpu_->setPollAcceleration(factor); }

std::uint64_t Board::blocksRun() const { return cpu_->blocksRun(); }

void Board::yieldSoon() { cpu_->yieldSoon(); }

std::uint32_t Board::stackPointer() const { return cpu_->stackPointer(); }

}  // namespace bench

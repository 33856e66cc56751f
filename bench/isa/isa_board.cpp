/*
 * Joins a chip model to the core that executes on it, and puts program bytes into the chip's
 * flash. Each load checks its ranges against flash before writing, and powerOn() looks for a
 * default ROM when none is loaded, then powers the core. The run calls share the core's run(),
 * which takes an absolute end time, so spans are added to the timeline's present time first.
 */
#include "isa_board.h"

#include <sys/stat.h>

#include <stdexcept>

#include "imagefile/elf.h"
#include "isa_core.h"

#ifndef CANUP_ARM_IMAGES
#error "CANUP_ARM_IMAGES names the arm preset's images folder"
#endif

namespace bench {

namespace {
// stat follows symbolic links, so a link to a regular file counts; a directory, or a stat that
// fails for whatever reason, gives false.
bool fileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

// The core keeps a reference to the chip, so chip_ must stay declared before core_: it is then
// built first and destroyed last.
IsaBoard::IsaBoard(std::string name)
    : name_(std::move(name)), chip_(std::make_unique<Tm4c123>()), core_(std::make_unique<IsaCore>(*chip_)) {}

// Defined here because unique_ptr needs the complete IsaCore to delete it, and the header only
// declares that class.
IsaBoard::~IsaBoard() = default;

std::string IsaBoard::imagesDirectory() { return CANUP_ARM_IMAGES; }

std::string IsaBoard::defaultRomPath() { return imagesDirectory() + "/rom.elf"; }

std::string IsaBoard::imagePath(const std::string& file) {
  const std::string path = imagesDirectory() + "/" + file;
  if (!fileExists(path)) {
    throw std::runtime_error(path + " does not exist: build the arm preset first");
  }
  return path;
}

void IsaBoard::loadElf(const std::string& path) {
  const imagefile::ElfContents image = imagefile::ReadElfFile(path);
  // All segments are checked before the first is loaded, so a file with one bad segment leaves
  // flash as it was.
  for (const imagefile::Chunk& seg : image.segments) {
    if (!chip_->flash().contains(seg.piece.address, static_cast<std::uint32_t>(seg.bytes.size()))) {
      char where[16];
      std::snprintf(where, sizeof where, "0x%08X", seg.piece.address);
      throw std::runtime_error(path + ": segment at " + where + " (" + std::to_string(seg.bytes.size()) +
                               " bytes) lies outside flash");
    }
  }
  for (const imagefile::Chunk& seg : image.segments) {
    chip_->flash().load(seg.piece.address, seg.bytes);
  }
}

void IsaBoard::loadBinary(const std::string& path, std::uint32_t address) {
  const std::vector<std::uint8_t> bytes = imagefile::ReadFileBytes(path);
  if (!chip_->flash().contains(address, static_cast<std::uint32_t>(bytes.size()))) {
    throw std::runtime_error(path + ": " + std::to_string(bytes.size()) + " bytes do not fit in flash there");
  }
  chip_->flash().load(address, bytes);
}

void IsaBoard::loadBytes(const std::vector<std::uint8_t>& bytes, std::uint32_t address) {
  if (!chip_->flash().contains(address, static_cast<std::uint32_t>(bytes.size()))) {
    // A logic_error, unlike the file loaders' runtime_error: a handler for the latter does not
    // catch it.
    throw std::out_of_range(std::to_string(bytes.size()) + " bytes do not fit in flash there");
  }
  chip_->flash().load(address, bytes);
}

void IsaBoard::loadRom(const std::string& path) { core_->loadRom(path); }

void IsaBoard::powerOn() {
  if (!core_->romLoaded()) {
    const std::string rom = defaultRomPath();
    if (fileExists(rom)) {
      core_->loadRom(rom);
    } else {
      // Not an error yet: the path is kept for the fault raised if the program calls into the ROM.
      core_->setMissingRom(rom);
    }
  }
  core_->powerOn();
}

void IsaBoard::powerOff() { core_->powerOff(); }

Picos IsaBoard::now() const { return chip_->timeline().now(); }

void IsaBoard::runUntil(Picos until) { core_->run(until, nullptr); }

void IsaBoard::runFor(Picos span) { core_->run(now() + span, nullptr); }

bool IsaBoard::runUntil(const std::function<bool()>& done, Picos limit) { return core_->run(now() + limit, &done); }

void IsaBoard::yieldSoon() { core_->yieldSoon(); }

Picos IsaBoard::quietUntil() const { return core_->quietUntil(); }

std::optional<std::string> IsaBoard::halted() const { return core_->halted(); }

IsaBoard::Stats IsaBoard::stats() const {
  // Filled by position: the first two are both 64-bit, so swapping them would still compile.
  return Stats{core_->instructions(), core_->cycles(), core_->reg(15), core_->lowestSp()};
}

void IsaBoard::setFastForward(bool on) { core_->setFastForward(on); }

std::uint32_t IsaBoard::coreRegister(unsigned n) const { return core_->reg(n); }

std::uint64_t IsaBoard::exceptionsTaken() const { return core_->exceptionsTaken(); }

std::uint64_t IsaBoard::skippedInstructions() const { return core_->skippedInstructions(); }

}  // namespace bench

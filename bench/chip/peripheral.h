// What every peripheral model of the chip offers the memory map, and what
// the chip offers its peripherals.
#ifndef BENCH_CHIP_PERIPHERAL_H
#define BENCH_CHIP_PERIPHERAL_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "timeline.h"

namespace bench {

// An access the model does not cover, or a use of the chip it cannot honour.
// The message names the address; a test that meets one fails with it. A
// processor that knows the accessing instruction puts its PC between the
// head (what and where) and the tail (why).
class ModelFault : public std::runtime_error {
 public:
  explicit ModelFault(const std::string& what) : std::runtime_error(what), head_(what) {}
  ModelFault(const std::string& head, const std::string& tail)
      : std::runtime_error(head + tail), head_(head), tail_(tail) {}
  const std::string& head() const { return head_; }
  const std::string& tail() const { return tail_; }

 private:
  std::string head_;
  std::string tail_;
};

// An access the chip itself answers with a bus error (a gated clock, no
// memory at the address, the wrong aperture): a processor with fault
// handlers turns it into a BusFault or HardFault, as the chip does.
class BusError : public ModelFault {
 public:
  BusError(const std::string& what, std::uint32_t address) : ModelFault(what), address_(address) {}
  std::uint32_t address() const { return address_; }

 private:
  std::uint32_t address_;
};

// Thrown from model code running on a board's processor to stop its program
// for good: the processor has left the program (into the ROM's serial boot
// loader, say). The runner catches it and records the reason.
struct ProcessorHalt {
  std::string reason;
};

// Formats "<what> at 0x<address>" and throws it as a ModelFault.
[[noreturn]] void throwModelFault(const std::string& what, std::uint32_t address);
// The same as a BusError.
[[noreturn]] void throwBusError(const std::string& what, std::uint32_t address);

// What the bench says when a program uses part of the chip it lacks: the
// block, the access and the register's address, and that the limit is the
// bench's own. `what` is "block" or "register".
ModelFault unmodelledAccess(const std::string& block, bool isWrite, std::uint32_t address,
                            const char* what = "register");
// The same for a mode or feature of a modelled block, set at a register.
ModelFault unmodelledFeature(const std::string& block, const std::string& feature, std::uint32_t address);

// The system clock as SYSCTL decodes it, and its run-mode clock gating.
class SystemClock {
 public:
  virtual ~SystemClock() = default;
  // The processor clock in Hz, from RCC/RCC2.
  virtual std::uint32_t systemClockHz() const = 0;
  // How far the oscillator the clock comes from runs off its nominal
  // frequency, in parts per million (positive: fast). Only the CAN bus
  // applies it, to the board's bit time.
  virtual std::int32_t clockDeviationPpm() const { return 0; }
  // Whether a peripheral (driver identifier 0xF000ggbb: gating register
  // offset gg, bit bb) has its run-mode clock enabled.
  virtual bool peripheralClocked(std::uint32_t peripheralId) const = 0;
  // GPIOHBCTL: bit n set when GPIO port A+n answers on the high-performance
  // bus aperture instead of the APB one.
  virtual std::uint32_t gpioHighPerformanceBus() const { return 0; }
};

// The interrupt controller's input lines, numbered as interrupts (vector - 16).
class InterruptLines {
 public:
  virtual ~InterruptLines() = default;
  virtual void setLine(unsigned irq, bool asserted) = 0;
};

// What the chip gives each peripheral model.
struct ChipContext {
  Timeline& timeline;
  const SystemClock& clock;
  InterruptLines& lines;
};

// A peripheral mapped at a base address. Offsets are from that base; size is
// 1, 2 or 4. Unmodelled offsets throw a ModelFault naming the address.
class Peripheral {
 public:
  Peripheral(std::string name, std::uint32_t base) : name_(std::move(name)), base_(base) {}
  virtual ~Peripheral() = default;
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;

  const std::string& name() const { return name_; }
  std::uint32_t base() const { return base_; }

  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
  // System reset: every register back to its reset value.
  virtual void reset() = 0;

 protected:
  [[noreturn]] void unmodelled(std::uint32_t offset, bool isWrite) const {
    throw unmodelledAccess(name_, isWrite, base_ + offset);
  }

 private:
  std::string name_;
  std::uint32_t base_;
};

}  // namespace bench

#endif  // BENCH_CHIP_PERIPHERAL_H

// One GPIO port of the TM4C123, on its APB aperture and (as GPIOHBCTL
// selects) its high-performance bus aperture: data with its address mask,
// direction, alternate function, pad set-up, commit lock, port control and
// the edge/level interrupt logic. The pins face the test: it can drive
// inputs, read levels and watch outputs change.
#ifndef BENCH_CHIP_GPIO_H
#define BENCH_CHIP_GPIO_H

#include <cstdint>
#include <functional>
#include <vector>

#include "peripheral.h"
#include "timeline.h"

namespace bench {

class GpioPort : public Peripheral {
 public:
  // Output pins whose level changed, their new levels, and when.
  struct PinChange {
    std::uint8_t pins;
    std::uint8_t levels;
    Picos when;
  };
  using OutputObserver = std::function<void(const PinChange&)>;

  static constexpr std::uint32_t kLockKey = 0x4C4F434B;
  static constexpr std::uint32_t kHighPerformanceBase = 0x40058000;  // port A's; B-F follow a page apart

  GpioPort(char letter, std::uint32_t base, std::uint32_t peripheralId, ChipContext& ctx);

  // Through the APB aperture.
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return readVia(false, offset, size); }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override {
    writeVia(false, offset, value, size);
  }
  void reset() override;

  // Through either aperture: the one GPIOHBCTL does not select is a bus error.
  std::uint32_t readVia(bool highPerformance, std::uint32_t offset, unsigned size);
  void writeVia(bool highPerformance, std::uint32_t offset, std::uint32_t value, unsigned size);

  char letter() const { return letter_; }
  unsigned irq() const { return irq_; }

  // Test-facing: outside circuitry on the pins. A driven pin that the port
  // does not drive itself takes the given level; an undriven one floats to
  // its pull-up (1), pull-down or nothing (0).
  void driveInput(std::uint8_t pins, std::uint8_t levels);
  void releaseInput(std::uint8_t pins);
  std::uint8_t pinLevels() const { return levels_; }
  // Called on the program's thread at every change of an output's level.
  void onOutputChange(OutputObserver observer) { observers_.push_back(std::move(observer)); }

  // Test-facing register view (no clock check, no side effects).
  std::uint8_t dir() const { return dir_; }
  std::uint8_t afsel() const { return afsel_; }
  std::uint8_t den() const { return den_; }
  std::uint8_t pur() const { return pur_; }
  std::uint8_t pdr() const { return pdr_; }
  std::uint8_t odr() const { return odr_; }
  std::uint8_t dr2r() const { return dr2r_; }
  std::uint32_t pctl() const { return pctl_; }
  // The 32-bit register at an offset as the processor would read it.
  std::uint32_t peek(std::uint32_t offset) const;

 private:
  std::uint32_t registerValue(std::uint32_t offset) const;  // throws if unmodelled
  void writeRegister(std::uint32_t offset, std::uint32_t value);
  void checkAccess(bool highPerformance, std::uint32_t offset) const;
  std::uint8_t portDriven() const { return den_ & dir_ & static_cast<std::uint8_t>(~afsel_); }
  std::uint8_t computeLevels() const;
  // Recomputes levels, interrupt status, observers and the line.
  void update(bool latchEdges = true);

  char letter_;
  std::uint32_t peripheralId_;
  unsigned irq_;
  std::uint8_t protected_;  // pins behind the commit lock (JTAG, NMI)
  ChipContext& ctx_;

  std::uint8_t data_ = 0;   // GPIODATA
  std::uint8_t dir_ = 0;    // GPIODIR
  std::uint8_t is_ = 0;     // GPIOIS
  std::uint8_t ibe_ = 0;    // GPIOIBE
  std::uint8_t iev_ = 0;    // GPIOIEV
  std::uint8_t im_ = 0;     // GPIOIM
  std::uint8_t ris_ = 0;    // GPIORIS
  std::uint8_t afsel_ = 0;  // GPIOAFSEL
  std::uint8_t dr2r_ = 0;   // GPIODR2R
  std::uint8_t dr4r_ = 0;   // GPIODR4R
  std::uint8_t dr8r_ = 0;   // GPIODR8R
  std::uint8_t odr_ = 0;    // GPIOODR
  std::uint8_t pur_ = 0;    // GPIOPUR
  std::uint8_t pdr_ = 0;    // GPIOPDR
  std::uint8_t slr_ = 0;    // GPIOSLR
  std::uint8_t den_ = 0;    // GPIODEN
  bool locked_ = true;      // GPIOLOCK
  std::uint8_t cr_ = 0;     // GPIOCR
  std::uint8_t amsel_ = 0;  // GPIOAMSEL
  std::uint32_t pctl_ = 0;  // GPIOPCTL
  std::uint8_t adcctl_ = 0; // GPIOADCCTL
  std::uint8_t dmactl_ = 0; // GPIODMACTL

  // Outside the chip: kept across resets.
  std::uint8_t extDriven_ = 0;
  std::uint8_t extLevels_ = 0;

  std::uint8_t levels_ = 0;       // present pin levels
  std::uint8_t lastOutputs_ = 0;  // pins the port drove at the last update
  bool line_ = false;             // interrupt line as last reported
  std::vector<OutputObserver> observers_;
};

// The high-performance bus aperture of one port (0x40058000 + 0x1000 n).
class GpioHighPerformanceAperture : public Peripheral {
 public:
  GpioHighPerformanceAperture(GpioPort& port, std::uint32_t base)
      : Peripheral(port.name() + " (high-performance bus)", base), port_(port) {}
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return port_.readVia(true, offset, size); }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override {
    port_.writeVia(true, offset, value, size);
  }
  void reset() override {}  // the port resets itself

 private:
  GpioPort& port_;
};

}  // namespace bench

#endif  // BENCH_CHIP_GPIO_H

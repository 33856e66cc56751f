// The GPIO port model: data address mask, pin levels, pad registers,
// commit lock, interrupts, output observers and gated access.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chip/gpio.h"

namespace bench {
namespace {

constexpr std::uint32_t kDir = 0x400, kIs = 0x404, kIbe = 0x408, kIev = 0x40C, kIm = 0x410;
constexpr std::uint32_t kRis = 0x414, kMis = 0x418, kIcr = 0x41C, kAfsel = 0x420;
constexpr std::uint32_t kDr2r = 0x500, kDr4r = 0x504, kDr8r = 0x508, kOdr = 0x50C;
constexpr std::uint32_t kPur = 0x510, kPdr = 0x514, kDen = 0x51C, kLock = 0x520, kCr = 0x524;
constexpr std::uint32_t kPctl = 0x52C;

struct FakeClock : SystemClock {
  std::uint32_t systemClockHz() const override { return 16000000; }
  bool peripheralClocked(std::uint32_t) const override { return clocked; }
  bool clocked = true;
};

struct FakeLines : InterruptLines {
  void setLine(unsigned irq, bool asserted) override { level[irq] = asserted; }
  std::map<unsigned, bool> level;
};

class GpioModel : public ::testing::Test {
 protected:
  GpioPort& port(char letter) {
    static constexpr std::uint32_t kBases[] = {0x40004000, 0x40005000, 0x40006000,
                                               0x40007000, 0x40024000, 0x40025000};
    auto& slot = ports[letter];
    if (!slot) {
      const unsigned i = static_cast<unsigned>(letter - 'A');
      slot = std::make_unique<GpioPort>(letter, kBases[i], 0xF0000800u + i, ctx);
    }
    return *slot;
  }
  std::uint32_t rd(std::uint32_t offset) { return port('F').read(offset, 4); }
  void wr(std::uint32_t offset, std::uint32_t value) { port('F').write(offset, value, 4); }

  Timeline timeline;
  FakeClock clock;
  FakeLines lines;
  ChipContext ctx{timeline, clock, lines};
  std::map<char, std::unique_ptr<GpioPort>> ports;
};

TEST_F(GpioModel, DataAddressMaskSelectsThePinsAnAccessTouches) {
  GpioPort& e = port('E');
  e.write(kDen, 0xFF, 4);
  e.write(kDir, 0xFF, 4);
  e.write(0x3FC, 0x55, 4);  // all pins

  struct Case {
    std::uint8_t mask, value, expectPins, expectRead;
  };
  // Writes through one mask, then reads back through the same mask.
  const Case cases[] = {
      {0x0E, 0xFF, 0x5F, 0x0E},  // pins 1-3 set, the rest keep 0x55
      {0x02, 0x00, 0x5D, 0x00},
      {0x00, 0xFF, 0x5D, 0x00},  // mask 0 touches nothing
      {0xF0, 0xFF, 0xFD, 0xF0},
      {0xFF, 0x00, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << int(c.mask));
    e.write(static_cast<std::uint32_t>(c.mask) << 2, c.value, 4);
    EXPECT_EQ(e.pinLevels(), c.expectPins);
    EXPECT_EQ(e.read(static_cast<std::uint32_t>(c.mask) << 2, 4), c.expectRead);
  }
}

TEST_F(GpioModel, InputLevelsComeFromOutsideOrThePullsAndNeedDigitalEnable) {
  GpioPort& e = port('E');
  auto w = [&e](std::uint32_t o, std::uint32_t v) { e.write(o, v, 4); };
  w(kPur, 0x01);  // pin 0 pull-up
  w(kPdr, 0x02);  // pin 1 pull-down; pin 2 floats
  EXPECT_EQ(e.pinLevels() & 0x07, 0x01);
  EXPECT_EQ(e.read(0x3FC, 4), 0u) << "no digital enable, nothing reads";
  w(kDen, 0xFF);
  EXPECT_EQ(e.read(0x3FC, 4), 0x01u);
  e.driveInput(0x07, 0x06);  // outside drive wins over the pulls
  EXPECT_EQ(e.read(0x3FC, 4) & 0x07, 0x06u);
  e.releaseInput(0x07);
  EXPECT_EQ(e.read(0x3FC, 4) & 0x07, 0x01u);

  // An open-drain output at 1 lets the pin float to its pull-up or drive.
  w(kDir, 0x08);
  w(kOdr, 0x08);
  w(0x3FC, 0x08);
  EXPECT_EQ(e.pinLevels() & 0x08, 0x00);
  w(kPur, 0x09);
  EXPECT_EQ(e.pinLevels() & 0x08, 0x08);
  w(0x3FC, 0x00);
  EXPECT_EQ(e.pinLevels() & 0x08, 0x00);
  // A pin on its alternate function is not driven by the data register.
  w(kAfsel, 0x10);
  w(kDir, 0x18);
  w(0x3FC, 0x10);
  EXPECT_EQ(e.pinLevels() & 0x10, 0x00);
}

TEST_F(GpioModel, PullsAndDriveStrengthsExcludeEachOther) {
  wr(kPur, 0x11);
  wr(kPdr, 0x10);
  EXPECT_EQ(rd(kPur), 0x00u) << "PF0 is locked; PF4 pull-up cleared by the pull-down";
  EXPECT_EQ(rd(kPdr), 0x10u);
  wr(kPur, 0x10);
  EXPECT_EQ(rd(kPdr), 0x00u);

  EXPECT_EQ(rd(kDr2r), 0xFFu);
  wr(kDr8r, 0x0C);
  EXPECT_EQ(rd(kDr2r), 0xF3u);
  wr(kDr4r, 0x04);
  EXPECT_EQ(rd(kDr8r), 0x08u);
  EXPECT_EQ(rd(kDr2r), 0xF3u);
}

TEST_F(GpioModel, ProtectedPinsCommitOnlyAfterUnlocking) {
  struct Case {
    char letter;
    std::uint8_t cr;
  };
  for (const Case& c : {Case{'A', 0xFF}, Case{'C', 0xF0}, Case{'D', 0x7F}, Case{'F', 0xFE}}) {
    SCOPED_TRACE(std::string("port ") + c.letter);
    GpioPort& p = port(c.letter);
    EXPECT_EQ(p.read(kLock, 4), 1u);
    EXPECT_EQ(p.read(kCr, 4), c.cr);
  }
  // Port C keeps its debug pins on JTAG out of reset.
  EXPECT_EQ(port('C').afsel(), 0x0F);
  EXPECT_EQ(port('C').den(), 0x0F);
  EXPECT_EQ(port('C').pctl(), 0x00001111u);

  wr(kCr, 0xFF);  // ignored while locked
  wr(kDen, 0x11);
  wr(kAfsel, 0x01);
  EXPECT_EQ(rd(kDen), 0x10u);
  EXPECT_EQ(rd(kAfsel), 0x00u);

  wr(kLock, GpioPort::kLockKey);
  EXPECT_EQ(rd(kLock), 0u);
  wr(kCr, 0x01);
  EXPECT_EQ(rd(kCr), 0xFFu) << "unprotected pins stay committed";
  wr(kDen, 0x11);
  EXPECT_EQ(rd(kDen), 0x11u);
  wr(kLock, 0);
  EXPECT_EQ(rd(kLock), 1u);

  port('F').reset();
  EXPECT_EQ(rd(kCr), 0xFEu);
  EXPECT_EQ(rd(kDen), 0x00u);
}

TEST_F(GpioModel, EdgeAndLevelInterruptsDriveTheLine) {
  const unsigned irq = port('F').irq();
  ASSERT_EQ(irq, 30u);
  wr(kDen, 0x1E);
  wr(kPur, 0x10);
  wr(kIm, 0x10);  // PF4, falling edge by default
  EXPECT_FALSE(lines.level[irq]);

  port('F').driveInput(0x10, 0x00);  // button pressed
  EXPECT_EQ(rd(kRis), 0x10u);
  EXPECT_EQ(rd(kMis), 0x10u);
  EXPECT_TRUE(lines.level[irq]);
  port('F').releaseInput(0x10);  // rising edge: not latched again
  wr(kIcr, 0x10);
  EXPECT_EQ(rd(kRis), 0u);
  EXPECT_FALSE(lines.level[irq]);

  // Both edges on PF2, unmasked: status only, no line.
  wr(kIbe, 0x04);
  port('F').driveInput(0x04, 0x04);
  port('F').driveInput(0x04, 0x00);
  EXPECT_EQ(rd(kRis), 0x04u);
  EXPECT_FALSE(lines.level[irq]);
  wr(kIcr, 0x04);

  // Level-sensitive, high: follows the pin and ignores the clear.
  wr(kIs, 0x08);
  wr(kIev, 0x08);
  wr(kIm, 0x08);
  port('F').driveInput(0x08, 0x08);
  EXPECT_TRUE(lines.level[irq]);
  wr(kIcr, 0x08);
  EXPECT_TRUE(lines.level[irq]);
  port('F').driveInput(0x08, 0x00);
  EXPECT_FALSE(lines.level[irq]);
}

TEST_F(GpioModel, ObserversSeeOutputChangesWithTheirTime) {
  std::vector<GpioPort::PinChange> changes;
  port('F').onOutputChange([&changes](const GpioPort::PinChange& c) { changes.push_back(c); });
  wr(kDen, 0x1E);
  wr(kDir, 0x0E);
  timeline.advanceTo(picosFromMillis(5));
  wr(0x0E << 2, 0x02);
  wr(0x0E << 2, 0x02);  // no change, no report
  port('F').driveInput(0x10, 0x10);  // an input: not an output change
  timeline.advanceTo(picosFromMillis(755));
  wr(0x0E << 2, 0x00);
  port('F').reset();  // the pins were already low

  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].pins, 0x02);
  EXPECT_EQ(changes[0].levels & 0x0E, 0x02);
  EXPECT_EQ(changes[0].when, picosFromMillis(5));
  EXPECT_EQ(changes[1].pins, 0x02);
  EXPECT_EQ(changes[1].levels & 0x0E, 0x00);
  EXPECT_EQ(changes[1].when, picosFromMillis(755));
}

void expectFault(const std::function<void()>& access, const std::string& text) {
  try {
    access();
    ADD_FAILURE() << "no fault, expected one naming " << text;
  } catch (const ModelFault& f) {
    EXPECT_NE(std::string(f.what()).find(text), std::string::npos) << f.what();
  }
}

TEST_F(GpioModel, GatedAndUnmodelledAccessesFailWithTheirAddress) {
  expectFault([&] { rd(0x600); }, "0x40025600");      // reserved
  expectFault([&] { wr(0xFD0, 0); }, "0x40025FD0");   // peripheral ID
  expectFault([&] { wr(kRis, 0); }, "0x40025414");    // read-only
  expectFault([&] { port('F').write(kDir + 1, 0, 1); }, "0x40025401");
  // GPIOHBCTL leaves the port on the APB: its other aperture is a bus error.
  bench::GpioHighPerformanceAperture highPerformance(port('F'), 0x4005D000);
  expectFault([&] { highPerformance.read(kDir, 4); }, "0x4005D400");
  clock.clocked = false;
  expectFault([&] { rd(0x3FC); }, "0x400253FC");
  expectFault([&] { wr(kDir, 0x0E); }, "0x40025400");
  EXPECT_EQ(port('F').dir(), 0x00) << "a gated write changes nothing";
}

TEST_F(GpioModel, NarrowAccessesReadAndWriteTheirByteLanes) {
  wr(kPctl, 0x12345678);
  EXPECT_EQ(port('F').read(kPctl + 2, 2), 0x1234u);
  port('F').write(kPctl, 0xAB, 1);
  EXPECT_EQ(port('F').pctl(), 0x123456ABu);
}

}  // namespace
}  // namespace bench

// A CAN controller on a timeline of its own, with a system clock and
// interrupt lines the test controls, and register-level helpers written
// the way the datasheet describes the interface registers.
#ifndef TESTS_CAN_CAN_MODEL_FIXTURE_H
#define TESTS_CAN_CAN_MODEL_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>

#include "chip/can.h"
#include "chip/peripheral.h"
#include "chip/timeline.h"
#include "inc/hw_can.h"

namespace cantest {

class FakeClock : public bench::SystemClock {
 public:
  std::uint32_t hz = 16'000'000;
  bool clocked = true;
  std::uint32_t systemClockHz() const override { return hz; }
  bool peripheralClocked(std::uint32_t) const override { return clocked; }
};

class FakeLines : public bench::InterruptLines {
 public:
  std::map<unsigned, bool> level;
  void setLine(unsigned irq, bool asserted) override { level[irq] = asserted; }
  bool asserted(unsigned irq) const {
    auto it = level.find(irq);
    return it != level.end() && it->second;
  }
};

// The register images of one message object.
struct ObjectImage {
  std::uint16_t msk1 = 0xFFFF;
  std::uint16_t msk2 = 0xFFFF;
  std::uint16_t arb1 = 0;
  std::uint16_t arb2 = 0;
  std::uint16_t mctl = 0;
  std::array<std::uint8_t, 8> data{};
};

// Valid receive object for a 29-bit identifier.
inline ObjectImage extendedObject(std::uint32_t id, std::uint16_t mctl = CAN_IF1MCTL_EOB) {
  ObjectImage o;
  o.arb1 = static_cast<std::uint16_t>(id & 0xFFFF);
  o.arb2 = static_cast<std::uint16_t>(CAN_IF1ARB2_MSGVAL | CAN_IF1ARB2_XTD | (id >> 16));
  o.mctl = mctl;
  return o;
}

// Valid receive object for an 11-bit identifier (held in ID 28:18).
inline ObjectImage standardObject(std::uint32_t id, std::uint16_t mctl = CAN_IF1MCTL_EOB) {
  ObjectImage o;
  o.arb2 = static_cast<std::uint16_t>(CAN_IF1ARB2_MSGVAL | (id << 2));
  o.mctl = mctl;
  return o;
}

// An 11-bit identifier mask in MSK 28:18.
inline ObjectImage withStandardMask(ObjectImage o, std::uint32_t mask, std::uint16_t msk2Flags = 0) {
  o.msk1 = 0;
  o.msk2 = static_cast<std::uint16_t>(msk2Flags | (mask << 2));
  o.mctl |= CAN_IF1MCTL_UMASK;
  return o;
}

inline ObjectImage transmitting(ObjectImage o, std::initializer_list<std::uint8_t> bytes) {
  o.arb2 |= CAN_IF1ARB2_DIR;
  o.mctl = static_cast<std::uint16_t>((o.mctl & ~CAN_IF1MCTL_DLC_M) | bytes.size());
  std::size_t i = 0;
  for (std::uint8_t b : bytes) {
    o.data[i++] = b;
  }
  return o;
}

constexpr std::uint32_t kCan0Base = 0x40040000;
constexpr unsigned kCan0Irq = 39;
constexpr std::uint32_t kCan0Id = 0xF0003400;
constexpr std::uint16_t kWriteAll = CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_MASK | CAN_IF1CMSK_ARB |
                                    CAN_IF1CMSK_CONTROL | CAN_IF1CMSK_DATAA | CAN_IF1CMSK_DATAB;
constexpr std::uint16_t kReadAll = CAN_IF1CMSK_MASK | CAN_IF1CMSK_ARB | CAN_IF1CMSK_CONTROL |
                                   CAN_IF1CMSK_DATAA | CAN_IF1CMSK_DATAB;

// Waits, as a driver does, until the interface set's transfer is over (the
// set is write-protected and shows its old contents until then).
inline void awaitTransfer(bench::CanController& c, bench::Timeline& t, std::uint32_t crq) {
  while ((c.read(crq, 4) & CAN_IF1CRQ_BUSY) != 0) {
    ASSERT_TRUE(t.runNextEvent()) << "BUSY set with nothing left to clear it";
  }
}

// Loads object n through IF1 with the given command mask bits.
inline void loadObject(bench::CanController& c, bench::Timeline& t, unsigned n, const ObjectImage& o,
                       std::uint16_t cmsk = kWriteAll) {
  awaitTransfer(c, t, CAN_O_IF1CRQ);
  c.write(CAN_O_IF1CMSK, cmsk, 4);
  c.write(CAN_O_IF1MSK1, o.msk1, 4);
  c.write(CAN_O_IF1MSK2, o.msk2, 4);
  c.write(CAN_O_IF1ARB1, o.arb1, 4);
  c.write(CAN_O_IF1ARB2, o.arb2, 4);
  c.write(CAN_O_IF1MCTL, o.mctl, 4);
  c.write(CAN_O_IF1DA1, o.data[0] | (o.data[1] << 8), 4);
  c.write(CAN_O_IF1DA2, o.data[2] | (o.data[3] << 8), 4);
  c.write(CAN_O_IF1DB1, o.data[4] | (o.data[5] << 8), 4);
  c.write(CAN_O_IF1DB2, o.data[6] | (o.data[7] << 8), 4);
  c.write(CAN_O_IF1CRQ, n, 4);
}

// Reads object n through IF2.
inline ObjectImage fetchObject(bench::CanController& c, bench::Timeline& t, unsigned n,
                               std::uint16_t cmsk = kReadAll) {
  awaitTransfer(c, t, CAN_O_IF2CRQ);
  c.write(CAN_O_IF2CMSK, cmsk, 4);
  c.write(CAN_O_IF2CRQ, n, 4);
  awaitTransfer(c, t, CAN_O_IF2CRQ);
  ObjectImage o;
  o.msk1 = static_cast<std::uint16_t>(c.read(CAN_O_IF2MSK1, 4));
  o.msk2 = static_cast<std::uint16_t>(c.read(CAN_O_IF2MSK2, 4));
  o.arb1 = static_cast<std::uint16_t>(c.read(CAN_O_IF2ARB1, 4));
  o.arb2 = static_cast<std::uint16_t>(c.read(CAN_O_IF2ARB2, 4));
  o.mctl = static_cast<std::uint16_t>(c.read(CAN_O_IF2MCTL, 4));
  const std::uint32_t words[4] = {c.read(CAN_O_IF2DA1, 4), c.read(CAN_O_IF2DA2, 4),
                                  c.read(CAN_O_IF2DB1, 4), c.read(CAN_O_IF2DB2, 4)};
  for (unsigned i = 0; i < 8; ++i) {
    o.data[i] = static_cast<std::uint8_t>(words[i / 2] >> ((i % 2) * 8));
  }
  return o;
}

// Out of initialisation at 125 kbit/s from 16 MHz (prescaler 8, 16 quanta),
// with the given extra control bits.
inline void start125k(bench::CanController& c, std::uint16_t ctl = 0) {
  c.write(CAN_O_CTL, CAN_CTL_INIT | CAN_CTL_CCE, 4);
  c.write(CAN_O_BIT, 0x3A07, 4);
  c.write(CAN_O_CTL, ctl, 4);
}

class CanModelFixture : public ::testing::Test {
 protected:
  bench::Timeline timeline;
  FakeClock clock;
  FakeLines lines;
  bench::ChipContext ctx{timeline, clock, lines};
  bench::CanController can{kCan0Base, kCan0Irq, kCan0Id, ctx};

  std::uint32_t rd(std::uint32_t offset) { return can.read(offset, 4); }
  void wr(std::uint32_t offset, std::uint32_t value) { can.write(offset, value, 4); }
  void load(unsigned n, const ObjectImage& o, std::uint16_t cmsk = kWriteAll) {
    loadObject(can, timeline, n, o, cmsk);
  }
  ObjectImage fetch(unsigned n, std::uint16_t cmsk = kReadAll) { return fetchObject(can, timeline, n, cmsk); }
  void settle(std::uint32_t crq = CAN_O_IF1CRQ) { awaitTransfer(can, timeline, crq); }

  // Out of initialisation, with the given extra control bits.
  void run(std::uint16_t ctl = 0) { wr(CAN_O_CTL, ctl); }
};

}  // namespace cantest

#endif  // TESTS_CAN_CAN_MODEL_FIXTURE_H

/*
 * Plays timed steps and frame reactions into a CAN controller by register writes, with timeline
 * events in place of a processor. Sending goes through interface set 1 and interrupt service
 * through set 2, so neither overwrites a transfer the other has staged. A raised interrupt line
 * schedules serve(), which takes one cause after another until none is left, noting sent times and
 * received frames and scheduling the replies. start() has to come before frames can flow, and
 * runUntil() moves the timeline.
 */
#include "scripted_board.h"

#include <stdexcept>

#include "inc/hw_can.h"

namespace fleettest {

namespace {

constexpr std::uint32_t kCan0Base = 0x40040000;
constexpr unsigned kCan0Irq = 39;
constexpr std::uint32_t kCan0Id = 0xF0003400;
// 62,500 ps, one clock at the 16 MHz that Clock reports; the two must stay equal.
constexpr Picos kPicosPerClock = bench::kPicosPerSecond / 16'000'000;

}  // namespace

class ScriptedBoard::Clock : public bench::SystemClock {
 public:
  std::uint32_t systemClockHz() const override { return 16'000'000; }
  bool peripheralClocked(std::uint32_t) const override { return true; }
};

class ScriptedBoard::Lines : public bench::InterruptLines {
 public:
  explicit Lines(ScriptedBoard& board) : board_(board) {}
  // A falling line needs no action, as serve() reads causes until there are none.
  void setLine(unsigned, bool asserted) override {
    if (asserted) board_.interrupt();
  }

 private:
  ScriptedBoard& board_;
};

// Members are built from the ones before them, so their declaration order in the class matters.
ScriptedBoard::ScriptedBoard(std::string name, bench::Timeline* shared)
    : name_(std::move(name)),
      own_(shared == nullptr ? std::make_unique<bench::Timeline>() : nullptr),
      timeline_(shared != nullptr ? shared : own_.get()),
      clock_(std::make_unique<Clock>()),
      lines_(std::make_unique<Lines>(*this)),
      ctx_(std::make_unique<bench::ChipContext>(bench::ChipContext{*timeline_, *clock_, *lines_})),
      can_(std::make_unique<bench::CanController>(kCan0Base, kCan0Irq, kCan0Id, *ctx_)) {}

// Defined here because unique_ptr needs Clock and Lines complete to delete them.
ScriptedBoard::~ScriptedBoard() = default;

void ScriptedBoard::setCan1(ScriptedBoard& side) {
  // runUntil() steps this board's timeline alone, so a side on another one would stand still.
  if (&side.timeline() != timeline_) {
    throw std::logic_error(side.name() + " is not on the timeline of " + name_);
  }
  can1_ = &side;
}

void ScriptedBoard::at(Picos when, std::function<void(ScriptedBoard&)> step) {
  timeline_->at(when, [this, step = std::move(step)] { step(*this); });
}

void ScriptedBoard::startAt(Picos when) {
  at(when, [](ScriptedBoard& b) { b.start(); });
}

void ScriptedBoard::sendAt(Picos when, unsigned object, const CanFrame& frame) {
  at(when, [object, frame](ScriptedBoard& b) { b.send(object, frame); });
}

void ScriptedBoard::stopAt(Picos when) {
  at(when, [](ScriptedBoard& b) { b.stop(); });
}

void ScriptedBoard::replyTo(std::uint32_t id, Picos delay, unsigned object, const CanFrame& reply) {
  replies_.emplace(id, Reply{delay, object, reply});
}

void ScriptedBoard::start() {
  auto wr = [this](std::uint32_t offset, std::uint32_t value) { can_->write(offset, value, 4); };
  // The bit timing register takes writes only while INIT and CCE are set.
  wr(CAN_O_CTL, CAN_CTL_INIT | CAN_CTL_CCE);
  // Fields hold one less than their value: 7 is prescaler 8, 0xA is 11 quanta, 3 is 4 quanta; with
  // the sync quantum 1 + 11 + 4 = 16, and 16 MHz / 8 / 16 = 125,000.
  wr(CAN_O_BIT, 0x3A07);  // 16 MHz, prescaler 8, 16 quanta: 125 kbit/s
  // Object 32 takes every data frame, standard or extended.
  wr(CAN_O_IF1CMSK, CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_MASK | CAN_IF1CMSK_ARB | CAN_IF1CMSK_CONTROL);
  wr(CAN_O_IF1MSK1, 0);
  // Zero mask bits let any identifier of either length pass; MDIR makes the direction count, which
  // keeps remote frames out.
  wr(CAN_O_IF1MSK2, CAN_IF1MSK2_MDIR);
  wr(CAN_O_IF1ARB1, 0);
  wr(CAN_O_IF1ARB2, CAN_IF1ARB2_MSGVAL);
  wr(CAN_O_IF1MCTL, CAN_IF1MCTL_UMASK | CAN_IF1MCTL_RXIE | CAN_IF1MCTL_EOB);
  // Writing the object number starts the transfer, so it follows the staged registers.
  wr(CAN_O_IF1CRQ, kReceiveObject);
  wr(CAN_O_CTL, CAN_CTL_IE);
}

void ScriptedBoard::stop() { can_->write(CAN_O_CTL, CAN_CTL_INIT, 4); }

void ScriptedBoard::send(unsigned object, const CanFrame& frame) {
  // The wait may outlast this call, so `object` and `frame` are captured by value.
  whenIdle(CAN_O_IF1CRQ, [this, object, frame] {
    auto wr = [this](std::uint32_t offset, std::uint32_t value) { can_->write(offset, value, 4); };
    // A standard identifier sits in the top 11 of the 29 bits: 0x123 becomes 0x048C0000, so ARB1
    // gets 0 and ARB2 0x048C.
    const std::uint32_t field = frame.extended ? frame.id : frame.id << 18;
    wr(CAN_O_IF1CMSK, CAN_IF1CMSK_WRNRD | CAN_IF1CMSK_ARB | CAN_IF1CMSK_CONTROL | CAN_IF1CMSK_DATAA |
                          CAN_IF1CMSK_DATAB | CAN_IF1CMSK_TXRQST);
    wr(CAN_O_IF1ARB1, field & 0xFFFF);
    wr(CAN_O_IF1ARB2, CAN_IF1ARB2_MSGVAL | CAN_IF1ARB2_DIR | (frame.extended ? CAN_IF1ARB2_XTD : 0) |
                          ((field >> 16) & CAN_IF1ARB2_ID_M));
    wr(CAN_O_IF1MCTL, CAN_IF1MCTL_TXIE | CAN_IF1MCTL_EOB | frame.dlc);
    wr(CAN_O_IF1DA1, frame.data[0] | (frame.data[1] << 8));
    wr(CAN_O_IF1DA2, frame.data[2] | (frame.data[3] << 8));
    wr(CAN_O_IF1DB1, frame.data[4] | (frame.data[5] << 8));
    wr(CAN_O_IF1DB2, frame.data[6] | (frame.data[7] << 8));
    wr(CAN_O_IF1CRQ, object);
  });
}

void ScriptedBoard::whenIdle(std::uint32_t crq, std::function<void()> next) {
  // Polls BUSY once a clock, as a program's wait loop does.
  if ((can_->read(crq, 4) & CAN_IF1CRQ_BUSY) == 0) {
    next();
    return;
  }
  timeline_->after(kPicosPerClock, [this, crq, next = std::move(next)]() mutable { whenIdle(crq, std::move(next)); });
}

void ScriptedBoard::interrupt() {
  // The program reads the controller right after its interrupt.
  if (!servePending_) {
    servePending_ = true;
    timeline_->at(timeline_->now(), [this] { serve(); });
  }
}

void ScriptedBoard::serve() {
  auto rd = [this](std::uint32_t offset) { return can_->read(offset, 4); };
  std::uint32_t cause = rd(CAN_O_INT);
  // 0x8000 is the status interrupt, which reading CAN_O_STS clears.
  while (cause == 0x8000) {
    rd(CAN_O_STS);
    cause = rd(CAN_O_INT);
  }
  if (cause == 0) {
    servePending_ = false;
    return;
  }
  // Taken before the waits, so a frame's time does not include its transfer.
  const Picos seen = timeline_->now();
  whenIdle(CAN_O_IF2CRQ, [this, cause, seen] {
    // CLRINTPND and NEWDAT clear the object's flags with the read; otherwise the same cause would
    // come back.
    can_->write(CAN_O_IF2CMSK, CAN_IF2CMSK_ARB | CAN_IF2CMSK_CONTROL | CAN_IF2CMSK_DATAA | CAN_IF2CMSK_DATAB |
                                   CAN_IF2CMSK_CLRINTPND | CAN_IF2CMSK_NEWDAT,
                4);
    can_->write(CAN_O_IF2CRQ, cause, 4);
    if (cause != kReceiveObject) {
      sentAt_.push_back(timeline_->now());
      serve();
      return;
    }
    whenIdle(CAN_O_IF2CRQ, [this, seen] {
      takeReceived(seen);
      serve();
    });
  });
}

void ScriptedBoard::takeReceived(Picos seen) {
  auto rd = [this](std::uint32_t offset) { return can_->read(offset, 4); };
  const std::uint32_t arb1 = rd(CAN_O_IF2ARB1);
  const std::uint32_t arb2 = rd(CAN_O_IF2ARB2);
  const std::uint32_t mctl = rd(CAN_O_IF2MCTL);
  CanFrame f;
  f.extended = (arb2 & CAN_IF1ARB2_XTD) != 0;
  const std::uint32_t field = ((arb2 & CAN_IF1ARB2_ID_M) << 16) | arb1;
  f.id = f.extended ? field : field >> 18;
  f.dlc = static_cast<std::uint8_t>(mctl & CAN_IF1MCTL_DLC_M);
  const std::uint32_t words[4] = {rd(CAN_O_IF2DA1), rd(CAN_O_IF2DA2), rd(CAN_O_IF2DB1), rd(CAN_O_IF2DB2)};
  for (unsigned i = 0; i < 8; ++i) {
    // Each register holds two bytes, low one first: byte 3 is words[1] >> 8.
    f.data[i] = static_cast<std::uint8_t>(words[i / 2] >> ((i % 2) * 8));
  }
  received_.push_back(Seen{f, seen});
  // Matches by number alone, standard or extended; several replies to one identifier are all
  // scheduled, in the order added.
  const auto range = replies_.equal_range(f.id);
  for (auto it = range.first; it != range.second; ++it) {
    const Reply r = it->second;
    sendAt(timeline_->now() + r.delay, r.object, r.frame);
  }
}

void ScriptedBoard::runUntil(Picos until) {
  ++runs_;
  // Drops a yield asked for before this run.
  yield_ = false;
  while (true) {
    const auto next = timeline_->nextEventTime();
    if (!next || *next > until) break;
    // A yield ends the run once the moment is over: the other controller
    // may ask for the bus at that moment too.
    if (yield_ && *next > timeline_->now()) {
      yield_ = false;
      return;
    }
    timeline_->runNextEvent();
  }
  // No event is left up to `until`, yet a yield still keeps the time at the last event.
  if (yield_) {
    yield_ = false;
    return;
  }
  timeline_->advanceTo(until);
}

}  // namespace fleettest

#include "update_session.h"

#include <algorithm>
#include <string>
#include <thread>

namespace imagepush {
namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(std::chrono::milliseconds span) {
  // Adding 50 rounds to the nearest tenth: 1250 ms gives 1300 / 100 = 13, printed as "1.3 s".
  const long long tenths = (span.count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string Pings(int count) { return std::to_string(count) + (count == 1 ? " ping" : " pings"); }

// Several boot loaders would all take the image's frames, each writing
// what the others acknowledged: no update can go on.
[[noreturn]] void ThrowSeveral(const std::string& when) {
  throw UpdateFailure(Failure::kSeveralUpdaters,
                      "more than one boot loader answered the ping" +
                          (when.empty() ? "" : " " + when) +
                          ": several nodes on this bus are in their boot loaders, and an update "
                          "would go to all of them at once; leave one of them on the bus and "
                          "update it with imagepush without --select / --node");
}

}  // namespace

UpdateSession::UpdateSession(UpdateTransport& transport, SessionObserver& observer,
                             SessionTiming timing)
    : transport_(transport), observer_(observer), timing_(timing) {}

std::size_t UpdateSession::dataStepCount(std::size_t imageSize, std::size_t maxStep) {
  // Rounds up so that a short last step counts: 1000 bytes in steps of 256 give 1255 / 256 = 4. An
  // empty image gives 0; maxStep must not be 0.
  return (imageSize + maxStep - 1) / maxStep;
}

bool UpdateSession::probe() {
  const PingAnswer answer = transport_.ping();
  if (answer == PingAnswer::kSeveral) ThrowSeveral("");
  return answer == PingAnswer::kOne;
}

void UpdateSession::refuseIfInBootLoader() {
  // The first updater to answer after a select gets the image, whichever
  // node it belongs to.
  const PingAnswer answer = transport_.ping();
  if (answer == PingAnswer::kNone) return;
  if (answer == PingAnswer::kSeveral) ThrowSeveral("sent before the select");
  throw UpdateFailure(Failure::kInBootLoader,
                      "a node on this bus is already in its boot loader (it answered the ping "
                      "sent before the select), and it would take the image meant for the node "
                      "to be selected; nothing was selected. Update that node first with "
                      "imagepush without --select / --node (imagepush PORT IMAGE), or take it "
                      "off the bus, then run this command again");
}

void UpdateSession::awaitBootLoader(bool afterSelect) {
  const Clock::time_point start = Clock::now();
  for (int pings = 1;; ++pings) {
    const PingAnswer answer = transport_.ping();
    if (answer == PingAnswer::kSeveral) ThrowSeveral(afterSelect ? "after the select" : "");
    if (answer == PingAnswer::kOne) {
      if (!afterSelect && pings == 1) {
        observer_.pinged();
      } else {
        observer_.bootLoaderAnswered(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), pings);
      }
      return;
    }
    if (!afterSelect && pings == 1) observer_.waitingForBootLoader(timing_.bootLoaderWait, false);
    // An unanswered ping takes the adapter's own time-out, which may be
    // longer than the interval: the wait counts what has passed.
    if (Clock::now() - start >= timing_.bootLoaderWait) {
      if (afterSelect) {
        throw UpdateFailure(Failure::kNoBootLoader,
                            "no boot loader answered a ping within " +
                                Seconds(timing_.bootLoaderWait) + " of the select (" +
                                Pings(pings) +
                                "); do the identifier and data select this node, and does its "
                                "application listen for them?");
      }
      throw UpdateFailure(Failure::kNoBootLoader,
                          "no boot loader answered a ping within " +
                              Seconds(timing_.bootLoaderWait) + " (" + Pings(pings) +
                              ", --wait sets how long); is the node in its boot loader (select "
                              "it with targetpick, or with imagepush --select / --node)?");
    }
    std::this_thread::sleep_until(start + pings * timing_.pingInterval);
  }
}

void UpdateSession::awaitStart(ResetSeen seen) {
  // A node whose boot loader found the image good runs it now; one whose
  // updater goes on answering did not take it. Silence counts only after
  // the reset was seen to go (or, by an adapter that cannot tell more,
  // taken): a reset lost on the way leaves the node in its updater too.
  const Clock::time_point resetAt = Clock::now();
  do {
    std::this_thread::sleep_for(timing_.settleAfterReset);
    if (transport_.ping() == PingAnswer::kNone) {
      observer_.leftUpdater(seen);
      return;
    }
  } while (Clock::now() - resetAt < timing_.startWait);
  throw UpdateFailure(Failure::kNotStarted,
                      "the node did not start the image: its updater still answers a ping "
                      "after the reset (did the image fail the boot loader's check?)");
}

UpdateStats UpdateSession::run(const std::vector<std::uint8_t>& image, std::uint32_t address,
                               const std::optional<SelectRequest>& select) {
  if (select) {
    refuseIfInBootLoader();
    transport_.select(select->identifier, select->data);
    observer_.selectSent(select->identifier, select->data);
    observer_.waitingForBootLoader(timing_.bootLoaderWait, true);
  }
  awaitBootLoader(select.has_value());

  const Clock::time_point started = Clock::now();
  transport_.download(address, static_cast<std::uint32_t>(image.size()));
  observer_.downloadAccepted(address, image.size());

  DataStep step;
  step.count = dataStepCount(image.size(), transport_.maxDataStep());
  for (step.index = 1; step.index <= step.count; ++step.index) {
    step.size = std::min(transport_.maxDataStep(), image.size() - step.offset);
    transport_.sendData(image.data() + step.offset, step);
    step.offset += step.size;
    observer_.dataAcknowledged(step.offset, image.size());
  }
  UpdateStats stats;
  stats.bytes = image.size();
  stats.dataSteps = step.count;
  stats.took = Clock::now() - started;

  const ResetSeen seen = transport_.reset();
  observer_.resetSent(seen);
  awaitStart(seen);
  return stats;
}

}  // namespace imagepush

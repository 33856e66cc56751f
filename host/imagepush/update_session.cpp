/*
 * Drives one image update over an abstract transport, in an order where each step relies on the
 * one before. A ping, or a select followed by repeated pings, first shows that a node listens;
 * then come the download request, the data steps and the reset. The meaning of a ping turns round
 * on the way: before the download an answer is success, after the reset silence is. The observer
 * is told of progress, and failures detected here leave as UpdateFailure.
 */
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

}  // namespace

UpdateSession::UpdateSession(UpdateTransport& transport, SessionObserver& observer,
                             SessionTiming timing)
    : transport_(transport), observer_(observer), timing_(timing) {}

std::size_t UpdateSession::dataStepCount(std::size_t imageSize, std::size_t maxStep) {
  // Rounds up so that a short last step counts: 1000 bytes in steps of 256 give 1255 / 256 = 4. An
  // empty image gives 0; maxStep must not be 0.
  return (imageSize + maxStep - 1) / maxStep;
}

void UpdateSession::selectAndWait(const SelectRequest& select) {
  transport_.select(select.identifier, select.data);
  observer_.selectSent(select.identifier, select.data);
  observer_.waitingForBootLoader(timing_.bootLoaderWait);
  const Clock::time_point start = Clock::now();
  for (int pings = 1;; ++pings) {
    if (transport_.ping()) {
      observer_.bootLoaderAnswered(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), pings);
      return;
    }
    // An unanswered ping takes the adapter's own time-out, which may be
    // longer than the interval: the wait counts what has passed.
    if (Clock::now() - start >= timing_.bootLoaderWait) {
      throw UpdateFailure(Failure::kNoBootLoader,
                          "no boot loader answered a ping within " +
                              Seconds(timing_.bootLoaderWait) + " of the select (" +
                              std::to_string(pings) +
                              " pings); do the identifier and data select this node, and does "
                              "its application listen for them?");
    }
    // Reckoned from the start, not from the last ping, so delays do not add up; a time already
    // past returns at once.
    std::this_thread::sleep_until(start + pings * timing_.pingInterval);
  }
}

UpdateStats UpdateSession::run(const std::vector<std::uint8_t>& image, std::uint32_t address,
                               const std::optional<SelectRequest>& select) {
  if (select) {
    selectAndWait(*select);
  } else if (transport_.ping()) {
    observer_.pinged();
  } else {
    throw UpdateFailure(Failure::kStatus,
                        "no node answered the ping; is it in its boot loader (select it with "
                        "targetpick, or with imagepush --select / --node)?");
  }

  const Clock::time_point started = Clock::now();
  transport_.download(address, static_cast<std::uint32_t>(image.size()));
  observer_.downloadAccepted(address, image.size());

  DataStep step;
  step.count = dataStepCount(image.size(), transport_.maxDataStep());
  for (step.index = 1; step.index <= step.count; ++step.index) {
    // With 1000 bytes and a maximum of 256 the steps are 256, 256, 256 and 232.
    step.size = std::min(transport_.maxDataStep(), image.size() - step.offset);
    transport_.sendData(image.data() + step.offset, step);
    step.offset += step.size;
    observer_.dataAcknowledged(step.offset, image.size());
  }
  UpdateStats stats;
  stats.bytes = image.size();
  stats.dataSteps = step.count;
  // Taken before the reset, so the settling pauses below do not count.
  stats.took = Clock::now() - started;

  transport_.reset();
  observer_.resetSent();

  // A node whose boot loader found the image good runs it now; one whose
  // updater goes on answering did not take it (or never got the reset).
  const Clock::time_point resetAt = Clock::now();
  // The pause comes first, since a ping sent too early could still reach the old updater and say
  // nothing about the image.
  do {
    std::this_thread::sleep_for(timing_.settleAfterReset);
    if (!transport_.ping()) {
      observer_.leftUpdater();
      return stats;
    }
  } while (Clock::now() - resetAt < timing_.startWait);
  throw UpdateFailure(Failure::kNotStarted,
                      "the node did not start the image: its updater still answers a ping "
                      "after the reset (did the image fail the boot loader's check?)");
}

}  // namespace imagepush

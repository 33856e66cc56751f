// What an update has got done, for whoever reports it; every call comes
// from the update's own thread, in the order of the steps.
#ifndef IMAGEPUSH_SESSION_OBSERVER_H
#define IMAGEPUSH_SESSION_OBSERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport.h"

namespace imagepush {

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  virtual void selectSent(std::uint32_t identifier, const std::vector<std::uint8_t>& data) = 0;
  // Pinging for the node's boot loader for at most `limit`: after the
  // select, or (without one) once the first ping went unanswered.
  virtual void waitingForBootLoader(std::chrono::milliseconds limit, bool afterSelect) = 0;
  virtual void bootLoaderAnswered(std::chrono::milliseconds after, int pings) = 0;
  virtual void pinged() = 0;
  virtual void downloadAccepted(std::uint32_t address, std::size_t size) = 0;
  virtual void dataAcknowledged(std::size_t bytesDone, std::size_t total) = 0;
  // A packet was NAKed, or a status reply failed its check ("the adapter
  // NAKed the ping packet"), and it goes again as try `tryNumber`.
  virtual void retrying(const std::string& reason, int tryNumber) = 0;
  virtual void resetSent(ResetSeen seen) = 0;
  // After the reset no updater answered a ping: the node runs its image.
  virtual void leftUpdater(ResetSeen seen) = 0;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_SESSION_OBSERVER_H

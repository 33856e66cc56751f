// One whole update over any transport: optionally the select frame and the
// wait for the node's boot loader, then ping, download, the image in data
// steps, the reset, and the check that the node left its updater.
#ifndef IMAGEPUSH_UPDATE_SESSION_H
#define IMAGEPUSH_UPDATE_SESSION_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "session_observer.h"
#include "transport.h"

namespace imagepush {

struct SelectRequest {
  std::uint32_t identifier = 0;
  std::vector<std::uint8_t> data;
};

// How long a boot loader may take to answer when the command line does not
// say: hopper looks for its select once per blink, about 1.5 s.
constexpr std::chrono::milliseconds kDefaultBootLoaderWait{3000};

struct SessionTiming {
  // Before the download (after a select or not): how long the node's boot
  // loader may take to answer, and how often it is pinged meanwhile.
  std::chrono::milliseconds bootLoaderWait = kDefaultBootLoaderWait;
  std::chrono::milliseconds pingInterval{100};
  // After the reset: time for the node to restart before each ping that
  // should go unanswered, and how long the updater may go on answering
  // before the node counts as not started. A node restarts within
  // milliseconds; the margin is for a slow link or a simulated node.
  std::chrono::milliseconds settleAfterReset{200};
  std::chrono::milliseconds startWait{2000};
};

struct UpdateStats {
  std::size_t bytes = 0;
  std::size_t dataSteps = 0;
  std::chrono::steady_clock::duration took{};  // from the download to the last acknowledgement
};

class UpdateSession {
 public:
  UpdateSession(UpdateTransport& transport, SessionObserver& observer, SessionTiming timing = {});

  // Throws UpdateFailure at the first step that does not succeed.
  UpdateStats run(const std::vector<std::uint8_t>& image, std::uint32_t address,
                  const std::optional<SelectRequest>& select);

  // One ping and nothing else; several answers throw.
  bool probe();

  static std::size_t dataStepCount(std::size_t imageSize, std::size_t maxStep);

 private:
  void refuseIfInBootLoader();
  void awaitBootLoader(bool afterSelect);
  void awaitStart(ResetSeen seen);

  UpdateTransport& transport_;
  SessionObserver& observer_;
  SessionTiming timing_;
};

}  // namespace imagepush

#endif  // IMAGEPUSH_UPDATE_SESSION_H

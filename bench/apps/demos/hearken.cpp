// hearken on a simulated board: its console in the terminal, fed by a node
// that sends the transmitter demo's counting frames unless it is alone.
#include "demo_session.h"

int main(int argc, char** argv) {
  const demos::DemoDescription demo{
      "hearken", "Runs the CAN receiver demo: every frame on the bus is printed with a running count.",
      "a node sending a counting frame with identifier 1 once a second"};
  return demos::runDemo(
      argc, argv, demo,
      [](demos::DemoSession& session, const demos::DemoOptions& options) -> std::function<void(bench::Picos)> {
        if (options.alone) {
          return {};
        }
        // The first frame comes half a second in, after the banner.
        demos::CountingPeer peer(session.bus(), bench::picosFromMillis(500), bench::picosFromSeconds(1.0));
        return [peer](bench::Picos sliceEnd) mutable { peer.queueUntil(sliceEnd); };
      });
}

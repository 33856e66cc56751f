// pulsar on a simulated board: its console in the terminal, its frames
// acknowledged by another node unless it is alone on the bus.
#include "demo_session.h"

int main(int argc, char** argv) {
  const demos::DemoDescription demo{
      "pulsar", "Runs the CAN transmitter demo: a counting frame with identifier 1 once a second.",
      "a node that acknowledges every frame"};
  return demos::runDemo(argc, argv, demo);
}

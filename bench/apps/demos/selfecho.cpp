// selfecho on a simulated board: its console in the terminal. The
// controller runs in internal loopback, so whether another node shares the
// bus makes no difference to what it prints.
#include "demo_session.h"

int main(int argc, char** argv) {
  const demos::DemoDescription demo{
      "selfecho",
      "Runs the CAN loopback demo: the board sends a counting frame once a second and receives it itself.",
      "a node that acknowledges every frame"};
  return demos::runDemo(argc, argv, demo);
}

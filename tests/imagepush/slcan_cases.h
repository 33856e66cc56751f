// Runs of imagepush over an slcan adapter (--slcan) against the fake slcan
// adapter of the canlink tests, with a fake boot loader behind it,
// described once and checked against each build of the tool.
#ifndef TESTS_IMAGEPUSH_SLCAN_CASES_H
#define TESTS_IMAGEPUSH_SLCAN_CASES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_slcan_adapter.h"

namespace imagepush_test {

// How the node's updater behind the adapter answers.
struct UpdaterBehaviour {
  bool silent = false;          // no updater on the bus at all
  bool waitsForSelect = false;  // runs its application until the select frame 1F028000#02
  std::optional<std::uint8_t> refuseDownload;         // the reason it answers
  std::size_t silentFromDataFrame = SIZE_MAX;         // from 1
  std::size_t answeredTwiceDataFrame = 0;             // from 1; 0: none
  bool staysAfterReset = false;  // finds the image bad and stays in its updater
  bool twin = false;             // a second updater on the bus answers each ping as well
};

// A boot loader's updater as the frames see it: it takes a download and the
// data that follow it, and starts the image on the reset once it has all.
class FakeUpdater {
 public:
  explicit FakeUpdater(UpdaterBehaviour behaviour = {});

  // The reaction to each frame, for the fake adapter (it shares the state).
  canlink_test::Node node() const;
  // The image bytes taken since the last accepted download.
  canlink_test::Bytes image() const;
  bool started() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct SlcanCase {
  std::string name;
  canlink_test::AdapterOptions adapter;
  UpdaterBehaviour node;
  std::vector<std::string> options;  // before --slcan PORT IMAGE
  int exitCode;
  // In the standard output on success, the standard error otherwise;
  // "{port}" stands for the port argument.
  std::string message;
  std::string bitRateCommand = "S4";
};
std::ostream& operator<<(std::ostream& out, const SlcanCase& c);
std::vector<SlcanCase> SlcanCases();

// The image the cases send: 64 bytes, eight data frames.
canlink_test::Bytes SlcanCaseImage();

// How one build reaches the fake adapter and runs the tool.
struct SlcanBuild {
  std::function<std::string(canlink_test::FakeSlcanAdapter&)> attach;  // the port argument
  std::function<test_support::ChildResult(const std::vector<std::string>&)> run;
};

// Runs the case against a fresh adapter and checks exit code, message, the
// adapter's set-up, and that the node holds (and runs) the image exactly
// when the run succeeded.
void CheckSlcanCase(const SlcanBuild& build, const SlcanCase& c, const std::string& imagePath);

}  // namespace imagepush_test

#endif  // TESTS_IMAGEPUSH_SLCAN_CASES_H

// Test support: one node (flashgate with hopper at 0x1000, both compiled for
// the host) and the bench's slcan adapter on one CAN bus at 125 kbit/s,
// paced to the wall clock, so that the PC tools reach the node through the
// adapter's pseudo-terminal as through a real USB-CAN adapter.
//
//   slcan_node_bench --pty PATH [--candump FILE] [--seconds N] [--stop-file PATH]
//   slcan_node_bench --write-image FILE
//
// It prints "slcan: serial port on /dev/pts/N (PATH)" once the adapter is
// there and "node: enters NAME" whenever the node's code changes hands
// (hopper's images, the boot loader's entries). The run ends after N
// seconds, or once the file named by --stop-file exists (the test is done
// with the bus and wants its trace); --write-image writes the update image
// (a raw binary for 0x1000) and ends.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "bus/file_sink.h"
#include "bus/trace_writer.h"
#include "chip/can.h"
#include "gate/gate_image.h"
#include "runner/board.h"
#include "runner/node_image.h"
#include "slcan/paced_runner.h"
#include "slcan/serial_link.h"
#include "slcan/slcan_device.h"

int hopper_main(void);

namespace {

constexpr std::uint32_t kBitRate = 125000;

struct Options {
  std::string pty;
  std::string candump;
  std::string writeImage;
  double seconds = 600;
  std::string stopFile;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--pty") {
      options.pty = value();
    } else if (a == "--candump") {
      options.candump = value();
    } else if (a == "--write-image") {
      options.writeImage = value();
    } else if (a == "--seconds") {
      options.seconds = std::stod(value());
      if (!(options.seconds > 0)) throw std::invalid_argument("--seconds takes a positive number");
    } else if (a == "--stop-file") {
      options.stopFile = value();
    } else {
      throw std::invalid_argument("unknown argument " + a);
    }
  }
  if (options.pty.empty() && options.writeImage.empty()) {
    throw std::invalid_argument("--pty PATH or --write-image FILE is needed");
  }
  return options;
}

// Both run hopper; size, reset vector, contents and CRC differ, so the
// entry line and the flash tell which one the node runs.
bench::AppImageLayout FactoryImage() {
  bench::AppImageLayout layout;
  layout.name = "hopper (factory image)";
  layout.entry = [] { hopper_main(); };
  layout.size = 0xC00;
  layout.resetVector = 0x00001A41;
  layout.seed = 11;
  return layout;
}

bench::AppImageLayout UpdateImage() {
  bench::AppImageLayout layout;
  layout.name = "hopper (update image)";
  layout.entry = [] { hopper_main(); };
  layout.size = 0x1600;  // six flash pages
  layout.resetVector = 0x00001C81;
  layout.seed = 0xADA;
  return layout;
}

void WriteImage(const std::string& path) {
  const bench::AppImage image(UpdateImage());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes().data()),
            static_cast<std::streamsize>(image.bytes().size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void Line(const std::string& text) { std::cout << text << std::endl; }

int Run(const Options& options) {
  bench::Board board;
  bench::installBootLoader(board.chip(), bench::hostFlashgateImage("flashgate "));
  const bench::AppImage factory(FactoryImage());
  const bench::AppImage update(UpdateImage());
  factory.install(board.chip());
  update.bind(board.chip());

  // Runs on the board's thread while the pacing thread waits for it.
  board.onEnter([](const std::string& name) { Line("node: enters " + name); });

  bench::Timeline& timeline = board.chip().timeline();
  bench::CanBus bus(timeline, kBitRate);
  bus.attach(board.chip().can0(), "node");
  bench::PtyLink link(options.pty);
  bench::SlcanDevice adapter(link, timeline);
  bus.attach(adapter, "slcan");

  std::unique_ptr<bench::FileSink> traceFile;
  std::unique_ptr<bench::CandumpWriter> trace;
  if (!options.candump.empty()) {
    traceFile = std::make_unique<bench::FileSink>(options.candump);
    trace = std::make_unique<bench::CandumpWriter>(*traceFile);
    bus.onFrame([&trace](const bench::BusRecord& record) { trace->write(record); });
  }

  // Paced to the wall clock, polling loops must not fall behind it.
  board.setPollAcceleration(16);
  board.powerOn();
  Line("slcan: serial port on " + link.slavePath() + " (" + options.pty + ")");

  // The pacing clock runs in step with the wall clock; each step the node
  // runs up to it (its bus with it) and the adapter serves its line.
  bench::Timeline pace;
  bench::PacedRunner runner(pace);
  const bench::Picos origin = board.now();
  unsigned steps = 0;
  runner.addPump([&] {
    board.runUntil(origin + pace.now());
    adapter.pump();
    // About every 50 ms.
    if (!options.stopFile.empty() && ++steps % 50 == 0 && std::filesystem::exists(options.stopFile)) {
      runner.stop();
    }
  });
  runner.run(bench::picosFromSeconds(options.seconds));
  if (const std::optional<std::string> halted = board.halted()) Line("node: halted: " + *halted);
  board.powerOff();
  if (traceFile) traceFile->flush();
  Line("bench: stopped after " + std::to_string(bench::secondsFromPicos(pace.now())) + " s");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = Parse(argc, argv);
    if (!options.writeImage.empty()) {
      WriteImage(options.writeImage);
      return 0;
    }
    return Run(options);
  } catch (const std::exception& error) {
    std::cerr << "slcan_node_bench: " << error.what() << std::endl;
    return 2;
  }
}

// An update node on the bench: flashgate in flash from 0, an application
// image at 0x1000, CAN0 on a 125 kbit/s bus where the test plays the relay
// adapter and sends the update frames exactly as it does.
#ifndef TESTS_SUPPORT_NODE_BENCH_H
#define TESTS_SUPPORT_NODE_BENCH_H

#include <cstdint>
#include <optional>
#include <vector>

#include "board_on_bus.h"
#include "chip/flash_ctrl.h"
#include "runner/node_image.h"

namespace test_support {

class NodeBench : public BoardOnBus {
 public:
  static constexpr std::uint32_t kBitRate = 125000;
  static constexpr const char* kName = "node";
  static constexpr std::uint32_t kSelectId = 0x1F028000;
  // The relay adapter's send-data packets carry up to 252 bytes, which it
  // passes on in frames of up to 8.
  static constexpr std::uint32_t kPacketBytes = 252;
  // Long enough for a page erase and the frames around it.
  static constexpr bench::Picos kAckLimit = bench::picosFromMillis(100);

  NodeBench();

  bench::FlashMemory& flash() { return board().chip().flash(); }
  bench::FlashController& flashCtrl() { return board().chip().flashController(); }

  // Application images. hopper's entry runs hopper_main; the beacon's
  // records that it started and then idles, so a test can tell which image
  // the node runs.
  static bench::AppImage hopperImage(std::uint32_t stackPointer = 0x20008000);
  bench::AppImage beaconImage(std::uint32_t size,
                              std::optional<std::uint32_t> crcHeaderWord = bench::AppImageLayout::kHeaderWord,
                              std::uint32_t seed = 7);
  // Whether, and when, the beacon has started since the last clear.
  std::optional<bench::Picos> beaconStarted() const { return beaconStarted_; }
  void clearBeacon() { beaconStarted_.reset(); }

  void powerOn() { board().powerOn(); }
  void powerOff() { board().powerOff(); }

  // One frame from the adapter and the node's answer to it, if any came
  // within kAckLimit (acknowledgement frames only).
  std::optional<bench::CanFrame> exchange(const bench::CanFrame& frame);
  // The adapter's commands; each returns byte 0 of the answer, or nothing.
  std::optional<std::uint8_t> ping();
  std::optional<std::uint8_t> download(std::uint32_t address, std::uint32_t size);
  // One data frame of up to 8 bytes.
  std::optional<std::uint8_t> sendData(const std::vector<std::uint8_t>& bytes);
  // Bytes as the adapter sends a packet: 8-byte frames, each acknowledged
  // before the next; stops at the first that is not. Returns the answers.
  std::vector<std::uint8_t> sendPacket(const std::uint8_t* bytes, std::uint32_t count);
  void reset();
  // The select frame that sends a hopper node to its boot loader.
  void select(std::uint8_t code);

  // Ping, download at 0x1000 and every byte of the image in packets, as the
  // PC drives the adapter, after binding the image's code at its reset
  // vector. Returns the answer to the last frame sent (0 when the whole
  // image was taken).
  std::optional<std::uint8_t> update(const bench::AppImage& image);

  // Waits until the updater answers a ping (it may still be starting).
  bool awaitUpdater(bench::Picos limit = bench::picosFromSeconds(3));

  // Every acknowledgement frame the node sent.
  const std::vector<bench::BusRecord>& acks() const { return acks_; }

 private:
  std::vector<bench::BusRecord> acks_;
  std::optional<bench::Picos> beaconStarted_;
};

// A word as it lies in memory, least significant byte first.
std::vector<std::uint8_t> WordBytes(std::uint32_t value);

}  // namespace test_support

#endif  // TESTS_SUPPORT_NODE_BENCH_H

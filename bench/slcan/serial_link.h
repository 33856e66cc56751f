// The host side of an adapter's serial line, as the adapter sees it.
#ifndef BENCH_SLCAN_SERIAL_LINK_H
#define BENCH_SLCAN_SERIAL_LINK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class PtyPort;

class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // What the host wrote since the last call; never blocks.
  virtual std::vector<std::uint8_t> readAvailable() = 0;
  // Queues bytes for the host; never blocks.
  virtual void write(const std::vector<std::uint8_t>& bytes) = 0;
  // Bytes queued that the host has not taken yet.
  virtual std::size_t backlog() const = 0;
};

// A pseudo-terminal whose slave is reached through the symbolic link
// `linkPath`: what host tools open as the adapter's serial port.
class PtyLink : public SerialLink {
 public:
  explicit PtyLink(const std::string& linkPath);
  ~PtyLink() override;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  const std::string& slavePath() const;
  std::vector<std::uint8_t> readAvailable() override;
  void write(const std::vector<std::uint8_t>& bytes) override;
  std::size_t backlog() const override;

 private:
  std::unique_ptr<PtyPort> port_;
};

}  // namespace bench

#endif  // BENCH_SLCAN_SERIAL_LINK_H

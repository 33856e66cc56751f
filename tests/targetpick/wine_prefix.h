// A Wine prefix for running the Windows build of the tool, with COM ports
// that lead to pseudo-terminals.
#ifndef TESTS_TARGETPICK_WINE_PREFIX_H
#define TESTS_TARGETPICK_WINE_PREFIX_H

#include <string>
#include <vector>

namespace targetpick_test {

class WinePrefix {
 public:
  // Creates the prefix at `path` on first use (that takes a while), holds it
  // for this process alone until destroyed (other test processes wait) and
  // starts its session, so the first program runs as fast as the others.
  explicit WinePrefix(std::string path);
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  // The environment every Wine run needs ("NAME=value").
  const std::vector<std::string>& environment() const { return environment_; }

  // Makes COM<port> of the prefix lead to `device`.
  void linkComPort(int port, const std::string& device);
  // Makes sure COM<port> leads nowhere.
  void unlinkComPort(int port);

 private:
  // Boots the prefix when it is new and starts its session.
  void prepare();
  std::string comLink(int port) const;

  std::string path_;
  std::vector<std::string> environment_;
  int lockFd_ = -1;
};

}  // namespace targetpick_test

#endif  // TESTS_TARGETPICK_WINE_PREFIX_H

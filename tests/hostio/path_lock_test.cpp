// Claims on a serial port path: one running bench at a time, and a path
// left behind by a bench that is gone is free again.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "hostio/host_io.h"
#include "hostio/path_lock.h"

namespace {

// Gives each test a directory of its own for the port path and its lock file. dir_ stays empty
// when mkdtemp fails, so the tests assert on it before they open a port.
class PathLockTest : public ::testing::Test {
 protected:
  PathLockTest() {
    char name[] = "/tmp/path_lock_test.XXXXXX";
    if (::mkdtemp(name) != nullptr) dir_ = name;
  }
  ~PathLockTest() override {
    ::unlink((dir_ + "/port").c_str());
    ::unlink((dir_ + "/port.lock").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string port() const { return dir_ + "/port"; }
  static std::string target(const std::string& link) {
    // readlink writes no terminating zero, so the string takes its length from n. A missing path,
    // or one that is no link, gives "".
    char buf[256] = {};
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }

  std::string dir_;
};

TEST_F(PathLockTest, APtyPathIsRefusedWhileHeldAndFreeOnceItsOwnerIsGone) {
  ASSERT_FALSE(dir_.empty());
  auto first = std::make_unique<bench::PtyPort>(port());
  const std::string slave = target(port());
  ASSERT_EQ(slave, first->slavePath());
  // Both ports live in this one process, so the refusal has to work between two owners inside it,
  // and the process id it names is the test's own.
  try {
    bench::PtyPort second(port());
    FAIL() << "a second port took over the path";
  } catch (const bench::PathInUse& e) {
    EXPECT_NE(std::string(e.what()).find(port() + " belongs to another running bench (process " +
                                         std::to_string(::getpid()) + ")"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(target(port()), slave) << "the refused port changed the first one's link";

  first.reset();
  EXPECT_EQ(::access(port().c_str(), F_OK), -1) << "the link outlived its port";
  EXPECT_EQ(::access((port() + ".lock").c_str(), F_OK), -1) << "the lock file outlived its port";
  bench::PtyPort again(port());
  EXPECT_EQ(target(port()), again.slavePath());
}

// A bench killed outright leaves its link and lock file; nobody holds the lock.
TEST_F(PathLockTest, ALinkAndLockFileLeftBehindAreTakenOver) {
  ASSERT_FALSE(dir_.empty());
  ASSERT_EQ(::symlink("/dev/pts/nowhere", port().c_str()), 0);
  // No lock is taken on this descriptor, so only the file's presence and the number in it could
  // stand in the new port's way.
  const int stale = ::open((port() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(stale, 0);
  ASSERT_EQ(::write(stale, "99999\n", 6), 6);
  ::close(stale);

  // The local port hides the fixture's port() from its own initialiser on, hence the qualified
  // calls.
  bench::PtyPort port(PathLockTest::port());
  EXPECT_EQ(target(PathLockTest::port()), port.slavePath());
}

}  // namespace

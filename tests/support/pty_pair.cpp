/*
 * Opens a pseudo-terminal and plays its far end on the master, while the port under test opens the
 * slave by its path. Send loops until everything is written. Receive returns early with what it
 * has on a time-out, an error or a hang-up. Both need the master, so they must come before
 * CloseMaster.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace test {

PtyPair::PtyPair(Start start) {
  int slave = -1;
  char name[256] = {};
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed: " << errno;
    return;
  }
  termios raw{};
  // On Linux, termios calls on the master act on the slave's settings; SlaveModes relies on this
  // too.
  if (start == Start::kRaw && tcgetattr(master_, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
  }
  slavePath_ = name;
  close(slave);
}

PtyPair::~PtyPair() {
  CloseMaster();
}

void PtyPair::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    ASSERT_GT(n, 0) << "write to pty master failed: " << errno;
    done += static_cast<std::size_t>(n);
  }
}

void PtyPair::Send(const std::string& bytes) {
  Send(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> PtyPair::Receive(std::size_t count, int timeoutMs) {
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[4096];
  while (got.size() < count) {
    pollfd p{master_, POLLIN, 0};
    // The time-out bounds each wait, not the whole call: arriving bytes start it again.
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (!(p.revents & POLLIN)) break;
    ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

PtyPair::Modes PtyPair::SlaveModes() const {
  termios t{};
  if (tcgetattr(master_, &t) != 0) return {};
  return Modes{t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) {
    close(master_);
    // Lets the destructor call this again after a test has already closed the master.
    master_ = -1;
  }
}

}  // namespace test

/*
 * Plays the far end of a serial line on the master of a pseudo-terminal, keeping only the path of
 * the slave. Send and Receive try the call on the non-blocking master first and sleep in poll only
 * when it gives EAGAIN. In both, the time limit starts again whenever bytes move, so it bounds a
 * stall and not the whole transfer.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace test {

PtyPair::PtyPair(Start start) {
  int slave = -1;
  char name[256] = {};
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed: " << errno;
    return;
  }
  termios raw{};
  // The current settings are read first, so that cfmakeraw changes only the flags it covers and
  // the rest is written back as it was.
  if (start == Start::kRaw && tcgetattr(master_, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
  }
  slavePath_ = name;
  close(slave);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  CloseMaster();
}

namespace {

using Clock = std::chrono::steady_clock;

// What is left of `deadline`, for poll().
int MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A passed deadline gives 0, since poll would wait without limit on a negative value.
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

bool PtyPair::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  auto giveUpAt = Clock::now() + std::chrono::milliseconds(kStallLimitMs);
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      giveUpAt = Clock::now() + std::chrono::milliseconds(kStallLimitMs);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      ADD_FAILURE() << "PtyPair::Send: write to the pty master failed (errno " << errno
                    << ") after " << done << " of " << bytes.size() << " bytes";
      return false;
    }
    // The line is full: wait for the code under test to take some, within the limit.
    pollfd p{master_, POLLOUT, 0};
    const int ready = poll(&p, 1, MsUntil(giveUpAt));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout from poll alone does not end the loop: MsUntil drops fractions, so with 0.6 ms
    // left poll gets 0 and returns before giveUpAt.
    if (ready <= 0 && Clock::now() >= giveUpAt) {
      ADD_FAILURE() << "PtyPair::Send: wrote " << done << " of " << bytes.size()
                    << " bytes; the far end stopped taking them (nothing taken for "
                    << kStallLimitMs << " ms)";
      return false;
    }
  }
  return true;
}

bool PtyPair::Send(const std::string& bytes) {
  return Send(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> PtyPair::Receive(std::size_t count, int timeoutMs) {
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[4096];
  auto giveUpAt = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < count) {
    // Never asks for more than is missing, so later bytes stay in the line for the next Receive.
    // For a count of 5000, a full first read of 4096 leaves 904 to ask for.
    const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
      giveUpAt = Clock::now() + std::chrono::milliseconds(timeoutMs);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) break;  // hung up (EIO) or closed
    pollfd p{master_, POLLIN, 0};
    const int ready = poll(&p, 1, MsUntil(giveUpAt));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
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
    // Makes a second call, such as the destructor's after a test's own, do nothing instead of
    // closing a descriptor number that may be in use again.
    master_ = -1;
  }
}

}  // namespace test

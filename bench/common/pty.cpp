/*
 * Makes a raw pseudo-terminal pair and reads or polls its ends. The constructor holds a slave
 * descriptor of its own, so a reader closing the slave does not hang up the line; only closing the
 * master does. Failing to make or open a pair ends the program.
 */
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

Pty::Pty() {
  // Close-on-exec: a program the benchmark starts must not hold the line up.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    std::perror("posix_openpt");
    std::exit(1);
  }
  slave_ = ptsname(master_);
  MakeRaw(master_);
  keepOpen_ = OpenSlave();
}

Pty::~Pty() {
  if (keepOpen_ >= 0) close(keepOpen_);
  HangUp();
}

int Pty::OpenSlave(int extraFlags) const {
  const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    std::perror(slave_.c_str());
    std::exit(1);
  }
  MakeRaw(fd);
  return fd;
}

void Pty::HangUp() {
  if (master_ >= 0) close(master_);
  // Marks the master closed, so the destructor after an explicit HangUp does not close a number
  // that may since have been reused.
  master_ = -1;
}

std::size_t ReadAll(int fd, std::size_t total, std::size_t block) {
  std::vector<char> buffer(block);
  std::size_t got = 0;
  while (got < total) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // End of line or an error leaves the count short of total, which callers can compare.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

}  // namespace bench

/*
 * Writes first and polls only when the descriptor has no room, so a stop goes unnoticed while
 * bytes are still being taken.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "sink.h"

namespace recording::detail {

int WriteAll(int fd, const char* bytes, std::size_t count, int stopFd) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written >= 0) {
      bytes += written;
      count -= static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd watch[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    if (::poll(watch, 2, -1) < 0 && errno != EINTR) return errno;
    // A stop wins even if room came too; bytes already written stay, and the caller isn't told how
    // many.
    if (watch[1].revents & POLLIN) return ECANCELED;
    // Room, a hang-up or an error: the next write tells which.
  }
  return 0;
}

}  // namespace recording::detail

// One read of a descriptor into a ReceiveArea's runs, in order (readv where there are several).
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/port_backend.h"

namespace platform::serial {

// At most `ask` bytes; the result and errno are read()'s, EINTR retried.
inline ssize_t ReadInto(int fd, const ReceiveArea& area, std::size_t ask) {
  iovec iov[ReceiveArea::kMaxRuns];
  int count = 0;
  for (std::size_t left = ask; count < area.count && left > 0; ++count) {
    iov[count].iov_base = area.runs[count].at;
    iov[count].iov_len = std::min(left, area.runs[count].size);
    left -= iov[count].iov_len;
  }
  ssize_t n;
  do {
    n = count == 1 ? read(fd, iov[0].iov_base, iov[0].iov_len) : readv(fd, iov, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace platform::serial

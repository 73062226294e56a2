#include "serial/net/raw_stream_backend.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "errno_map.h"
#include "serial/line_settings.h"
#include "serial/read_into.h"

namespace platform::serial::net {

bool ConnectionLost(int error) {
  return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ETIMEDOUT ||
         error == ECONNABORTED || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == ENETDOWN;
}

IoStatus StatusOfFailure(int error, bool socket, DWORD* code) {
  if (error == EAGAIN) return IoStatus::kWouldBlock;
  if (socket && ConnectionLost(error)) return IoStatus::kHungUp;
  *code = detail::ErrorFromErrno(error);
  return IoStatus::kFailed;
}

int OpenLoopDescriptor(DWORD* error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = detail::ErrorFromErrno(errno);
    return -1;
  }
  // Opening the pipe again through /proc for reading and writing gives one descriptor that
  // is both ends: the engine polls it for input and, while a write waits, for room.
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  int saved = errno;
  close(ends[0]);
  close(ends[1]);
  if (fd < 0) {
    *error = detail::ErrorFromErrno(saved);
    return -1;
  }
  return fd;
}

RawStreamBackend::RawStreamBackend(int fd, Kind kind) : fd_(fd), kind_(kind), line_(DefaultDcb()) {}

RawStreamBackend::~RawStreamBackend() {
  Close();
}

ReceiveResult RawStreamBackend::Receive(std::uint8_t* out, std::size_t room) {
  ReceiveArea area;
  area.Add(out, room);
  return ReceiveInto(area);
}

ReceiveResult RawStreamBackend::ReceiveInto(const ReceiveArea& area) {
  ReceiveResult result;
  const std::size_t room = area.Room();
  if (room < 2) return result;
  std::lock_guard lock(mu_);
  const std::size_t ask = room - 1;
  const ssize_t n = ReadInto(fd_, area, ask);
  if (n == 0) {  // only a socket ends: the pipe's writing end is this descriptor
    result.status = IoStatus::kHungUp;
    return result;
  }
  if (n < 0) {
    result.status = StatusOfFailure(errno, kind_ == Kind::kSocket, &result.error);
    result.drained = result.status == IoStatus::kWouldBlock;
    return result;
  }
  result.status = IoStatus::kProgress;
  result.bytes = static_cast<std::size_t>(n);
  result.drained = result.bytes < ask;
  return result;
}

std::size_t RawStreamBackend::PendingInput() {
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

SendResult RawStreamBackend::Send(const std::uint8_t* bytes, std::size_t count) {
  SendResult result;
  ssize_t n;
  do {
    // A socket's far end may be gone: report that, never raise SIGPIPE in the program.
    n = kind_ == Kind::kSocket ? send(fd_, bytes, count, MSG_NOSIGNAL) : write(fd_, bytes, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    result.status = StatusOfFailure(errno, kind_ == Kind::kSocket, &result.error);
    return result;
  }
  result.status = IoStatus::kProgress;
  result.bytes = static_cast<std::size_t>(n);
  return result;
}

DWORD RawStreamBackend::GetLine(DCB* line) {
  *line = line_;
  return ERROR_SUCCESS;
}

DWORD RawStreamBackend::SetLine(const DCB& dcb) {
  line_ = dcb;  // nothing to negotiate: the far end has no line settings we could reach
  return ERROR_SUCCESS;
}

DWORD RawStreamBackend::SettableParams() const {
  if (kind_ == Kind::kLoop) return 0;
  return SP_BAUD | SP_DATABITS | SP_PARITY | SP_STOPBITS;
}

void RawStreamBackend::Flush(bool input, bool) {
  if (!input) return;
  std::lock_guard lock(mu_);
  // What has arrived by now, and no more: a far end that keeps sending would otherwise hold
  // the purge (and a closing, which purges) for as long as it sends.
  int arrived = 0;
  if (ioctl(fd_, FIONREAD, &arrived) != 0 || arrived <= 0) return;
  std::uint8_t discard[4096];
  for (std::size_t left = static_cast<std::size_t>(arrived); left > 0;) {
    const ssize_t n = read(fd_, discard, std::min(left, sizeof discard));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= std::min(left, static_cast<std::size_t>(n));
  }
}

void RawStreamBackend::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace platform::serial::net

// Text files for output and the per-thread I/O result.
//
// Design: Rewrite opens without truncating, takes an exclusive flock, and only then cuts the
// file to length 0, so a second writer (another TextFile, here or in another process) is
// refused with a sharing violation before it can destroy what the first has written. Devices
// and FIFOs are not locked: they hold nothing to destroy, and every process shares them. Text
// goes through a 128-byte buffer and reaches the file each time the buffer fills and at
// Close, so an open file grows in whole buffers.
//
// The descriptor is opened and kept non-blocking: opening never waits for a FIFO's reader or
// a terminal's carrier, and a write that finds no room waits in poll() for at most
// kWriteWaitMs, so a caller holding a lock around a write (the log) never holds it for ever.
// Regular files ignore the flag.
#include <fcntl.h>
#include <platform/shared_folder_open.h>
#include <platform/vcl.h>
#include <platform/winapi.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "errno_map.h"
#include "system_text.h"

namespace {

// The library's own codes.
constexpr int kFileNotAssigned = 102;
constexpr int kFileNotOpen = 103;

thread_local int t_ioResult = 0;

void Fail(int code) {
  t_ioResult = code;
}
void FailFromErrno(int errnoValue) {
  Fail(static_cast<int>(platform::detail::ErrorFromErrno(errnoValue)));
}

// Writes all of `bytes`, waiting for room until `waitMs` have passed in all; false with the
// platform's code in `*error` when the system refuses or no room came in time.
bool WriteAll(int fd, const char* bytes, std::size_t count, int waitMs, DWORD* error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written >= 0) {
      bytes += written;
      count -= static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = platform::detail::ErrorFromErrno(errno);
      return false;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      *error = ERROR_WRITE_FAULT;
      return false;
    }
    pollfd watch{fd, POLLOUT, 0};
    if (::poll(&watch, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      *error = platform::detail::ErrorFromErrno(errno);
      return false;
    }
    // Room, a hang-up or an error: the next write tells which; nothing yet: the clock does.
  }
  return true;
}

// While one lives, a write into a pipe whose reader has gone fails with EPIPE instead of
// raising SIGPIPE, which would end the program; a SIGPIPE it causes is taken back.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    if (!pendingBefore_) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool pendingBefore_ = false;
};

bool IsFifo(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::string LibraryText(int code) {
  switch (code) {
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case kFileNotAssigned:
      return "File not assigned";
    case kFileNotOpen:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid numeric input";
    default:
      break;
  }
  auto text = platform::detail::SystemMessageText(static_cast<DWORD>(code));
  if (!text) return "I/O error " + std::to_string(code);
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return *text;
}

}  // namespace

TextFile::~TextFile() {
  if (!IsOpen()) return;
  // Nobody is left to read an I/O result: write out and close without touching it.
  const int saved = t_ioResult;
  Close();
  t_ioResult = saved;
}

void TextFile::Assign(const std::string& name) {
  if (IsOpen()) Close();  // a failure stays in the I/O result for the next check
  FName = name;
  FFill = 0;
}

void TextFile::Rewrite() {
  if (IsOpen()) Close();
  FFill = 0;
  if (FName.empty()) return Fail(kFileNotAssigned);
  // A name with a NUL inside would silently open a different, shorter name.
  if (FName.find('\0') != std::string::npos) return Fail(ERROR_INVALID_NAME);

  bool planted = false;
  int fd = platform::OpenRefusingPlantedLinks(
      FName, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, &planted);
  if (fd < 0) {
    const int error = errno;
    if (planted) return Fail(ERROR_ACCESS_DENIED);
    // With O_CREAT, a missing name means a missing directory on the way to it.
    if (error == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    // A FIFO opened without waiting has no reader.
    if (error == ENXIO && IsFifo(FName)) return Fail(ERROR_PIPE_NOT_CONNECTED);
    return FailFromErrno(error);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return FailFromErrno(error);
  }
  // Only a regular file holds what another writer could destroy. A device or FIFO (/dev/null,
  // /dev/full, a terminal) is shared by every process on the machine: a lock there would
  // refuse two unrelated programs that both log to /dev/null.
  if (S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Fail(ERROR_SHARING_VIOLATION) : FailFromErrno(error);
  }
  // Devices cannot be truncated and need not be.
  if (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return FailFromErrno(error);
  }
  FFd = fd;
  FPipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
  FStalled = false;
}

void TextFile::WriteLn(const char* text) {
  if (!IsOpen()) return Fail(kFileNotOpen);
  auto put = [this](const char* bytes, std::size_t count) {
    while (count > 0) {
      const std::size_t room = kBufferSize - FFill;
      const std::size_t now = count < room ? count : room;
      std::memcpy(FBuffer + FFill, bytes, now);
      FFill += now;
      bytes += now;
      count -= now;
      if (FFill == kBufferSize) Flush();
    }
  };
  if (text != nullptr) put(text, std::strlen(text));
  put("\r\n", 2);
}

void TextFile::Flush() {
  if (FFill == 0) return;
  DWORD error = 0;
  bool written = false;
  // A sink that took nothing for the whole wait is not waited for again until it takes text.
  const int waitMs = FStalled ? 0 : kWriteWaitMs;
  if (FPipe) {
    SigpipeHeld held;
    written = WriteAll(FFd, FBuffer, FFill, waitMs, &error);
  } else {
    written = WriteAll(FFd, FBuffer, FFill, waitMs, &error);
  }
  FStalled = !written && error == ERROR_WRITE_FAULT;
  // What could not be written is dropped: keeping it would only fail again and again.
  FFill = 0;
  if (!written) Fail(static_cast<int>(error));
}

void TextFile::Close() {
  if (!IsOpen()) return Fail(kFileNotOpen);
  Flush();
  // The flock goes with the descriptor. Linux closes it even when close reports an error.
  if (::close(FFd) != 0 && errno != EINTR) FailFromErrno(errno);
  FFd = -1;
}

bool TextFile::IsOpen() const {
  return FFd >= 0;
}

int IOResult() {
  const int result = t_ioResult;
  t_ioResult = 0;
  return result;
}

void InOutCheck() {
  const int code = IOResult();
  if (code != 0) throw EInOutError(code, LibraryText(code));
}

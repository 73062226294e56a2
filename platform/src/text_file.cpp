// Text files for output and the per-thread I/O result.
//
// Design: Rewrite opens without truncating, takes an exclusive flock, and only then cuts the
// file to length 0, so a second writer (another TextFile, here or in another process) is
// refused with a sharing violation before it can destroy what the first has written. Text
// goes through a 128-byte buffer and reaches the file each time the buffer fills and at
// Close, so an open file grows in whole buffers.
#include <fcntl.h>
#include <platform/vcl.h>
#include <platform/winapi.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Writes all of `bytes`; false with errno set when the system refuses.
bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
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

  int fd = ::open(FName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    // With O_CREAT, a missing name means a missing directory on the way to it.
    return errno == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailFromErrno(errno);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Fail(ERROR_SHARING_VIOLATION) : FailFromErrno(error);
  }
  struct stat info {};
  // Devices (/dev/null, a terminal) cannot be truncated and need not be.
  if (::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0)) {
    const int error = errno;
    ::close(fd);
    return FailFromErrno(error);
  }
  FFd = fd;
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
  const bool written = WriteAll(FFd, FBuffer, FFill);
  const int error = errno;
  // What could not be written is dropped: keeping it would only fail again and again.
  FFill = 0;
  if (!written) FailFromErrno(error);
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

// CreateFileA and GetFileType: what a name opens and what kind of thing it is.
//
// Open order: a registered simulated device by that name; else a URL name (loop://, socket://,
// rfc2217://, see serial/net/); else the path (COM names mapped).
// Every open is O_NOCTTY|O_NONBLOCK|O_CLOEXEC, so it never blocks and never takes a
// controlling terminal. A tty becomes a SerialPort in raw mode with software flow control
// off, whatever the kernel's defaults or an earlier program left (tty::MakeRaw), line errors
// marked in the stream (not on a pseudo-terminal, which has none); with share mode 0 it is
// locked with flock(LOCK_EX|LOCK_NB), which holds against other processes and root, and
// TIOCEXCL (pseudo-terminals ignore it for root; failures tolerated). Other files, pipes and
// devices become PlainFile handles, which fail every comm call; directories do not open.
#include <fcntl.h>
#include <platform/port_names.h>
#include <platform/testing.h>
#include <platform/winapi.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errno_map.h"
#include "serial/net/open_url.h"
#include "serial/net/url_name.h"
#include "serial/plain_file.h"
#include "serial/serial_port.h"
#include "serial/sim_registry.h"
#include "serial/tty_backend.h"
#include "serial/tty_termios.h"

namespace {

using platform::serial::PlainFile;
using platform::serial::SerialPort;

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Open-time errors of a device that is not there (no hardware behind /dev/ttyS3) read like a
// missing file, not like a port the driver closed.
DWORD OpenError(int error) {
  if (error == EIO || error == ENXIO || error == ENODEV) return ERROR_FILE_NOT_FOUND;
  if (error == EISDIR) return ERROR_ACCESS_DENIED;
  return platform::detail::ErrorFromErrno(error);
}

HANDLE OpenTty(int fd, bool exclusive) {
  if (exclusive) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      close(fd);
      return Fail(error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION
                                       : platform::detail::ErrorFromErrno(error));
    }
    platform::serial::tty::SetExclusive(fd, true);  // not on every driver; flock is the guard
  }
  // A pseudo-terminal cannot have line errors; marking them would only cost the kernel its
  // fast raw path (about 2.5 times the CPU per byte received, see bench/README.md).
  const bool markErrors = !platform::serial::tty::IsPseudoTerminal(fd);
  if (int error = platform::serial::tty::MakeRaw(fd, markErrors)) {
    close(fd);
    return Fail(OpenError(error));
  }
  auto port = SerialPort::Open(std::make_unique<platform::serial::TtyBackend>(fd));
  if (!port) return INVALID_HANDLE_VALUE;  // the backend closed fd; last error set
  return platform::detail::InsertHandle(std::move(port));
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
  DWORD error = 0;
  if (platform::testing::ShouldFail(platform::testing::FaultKind::CreateFile, &error)) {
    return Fail(error);
  }
  if (fileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Only existing devices and files are opened; nothing here creates or truncates.
  if (creationDisposition != OPEN_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
  const bool exclusive = shareMode == 0;

  bool simulated = false;
  if (auto port = platform::serial::OpenSimDevice(fileName, &simulated)) {
    return platform::detail::InsertHandle(std::move(port));
  }
  if (simulated) return INVALID_HANDLE_VALUE;
  if (platform::serial::net::LooksLikeUrl(fileName)) {
    auto port = platform::serial::net::OpenUrlPort(fileName);
    if (!port) return INVALID_HANDLE_VALUE;  // last error set
    return platform::detail::InsertHandle(std::move(port));
  }

  const std::string path = platform::serial::DevicePathForName(fileName);
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  const bool reads = desiredAccess & GENERIC_READ;
  const bool writes = desiredAccess & GENERIC_WRITE;
  int mode = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
  int fd = open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(OpenError(errno));

  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return Fail(platform::detail::ErrorFromErrno(e));
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (S_ISCHR(st.st_mode) && isatty(fd)) return OpenTty(fd, exclusive);

  DWORD type = FILE_TYPE_UNKNOWN;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    type = FILE_TYPE_DISK;
  } else if (S_ISCHR(st.st_mode)) {
    type = FILE_TYPE_CHAR;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    type = FILE_TYPE_PIPE;
  }
  return platform::detail::InsertHandle(std::make_shared<PlainFile>(fd, type));
}

DWORD GetFileType(HANDLE file) {
  auto object = platform::detail::LookupHandle(file);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  DWORD type = object->FileType();
  if (type == FILE_TYPE_UNKNOWN) SetLastError(ERROR_SUCCESS);
  return type;
}

#include "errno_map.h"

#include <cerrno>

namespace platform::detail {
namespace {

struct Mapping {
  int errnoValue;
  DWORD code;
};

// First match wins in both directions, so the preferred errno of a code comes first.
constexpr Mapping kMappings[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {EIO, ERROR_INVALID_HANDLE},  // a tty the kernel hung up: the driver closed the port
    {ENXIO, ERROR_FILE_NOT_FOUND},
    {ENODEV, ERROR_FILE_NOT_FOUND},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
    {EBUSY, ERROR_BUSY},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOTTY, ERROR_INVALID_FUNCTION},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_INVALID_NAME},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {EFAULT, ERROR_NOACCESS},
    {ECONNREFUSED, ERROR_CONNECTION_REFUSED},
    {ENETUNREACH, ERROR_NETWORK_UNREACHABLE},
    {EHOSTUNREACH, ERROR_HOST_UNREACHABLE},
};

}  // namespace

DWORD ErrorFromErrno(int errnoValue) {
  for (const Mapping& m : kMappings) {
    if (m.errnoValue == errnoValue) return m.code;
  }
  return ERROR_GEN_FAILURE;
}

int ErrnoForError(DWORD code) {
  // Where several errno values map to one code, the text of the one that reads right for
  // the code wins: a handle, a missing path, a file someone else holds.
  if (code == ERROR_INVALID_HANDLE) return EBADF;
  if (code == ERROR_PATH_NOT_FOUND) return ENOENT;
  if (code == ERROR_SHARING_VIOLATION) return EBUSY;
  for (const Mapping& m : kMappings) {
    if (m.code == code) return m.errnoValue;
  }
  return 0;
}

DWORD SetLastErrorFromErrno(int errnoValue) {
  DWORD code = ErrorFromErrno(errnoValue);
  SetLastError(code);
  return code;
}

}  // namespace platform::detail

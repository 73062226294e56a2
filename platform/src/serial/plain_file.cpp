/*
 * Runs each read or write as one system call under the lock, retried only when a signal interrupts
 * it. Finish then turns the outcome into Windows terms, and Result later reads it back from the
 * OVERLAPPED.
 */
#include "serial/plain_file.h"

#include <unistd.h>

#include <cerrno>

#include "errno_map.h"

namespace platform::serial {

void PlainFile::OnClose() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) close(fd_);
  // Makes a second call harmless, as the destructor calls this too, and later reads and writes
  // fail with ERROR_INVALID_HANDLE.
  fd_ = -1;
}

BOOL PlainFile::Finish(OVERLAPPED* ov, long long moved, int error, DWORD* done) {
  DWORD status = ERROR_SUCCESS;
  if (moved < 0) {
    // Nothing there right now on a pipe or device is an empty read, not a failure.
    status = error == EAGAIN ? ERROR_SUCCESS : detail::ErrorFromErrno(error);
    moved = 0;
  }
  if (ov != nullptr) {
    ov->Internal = status;
    ov->InternalHigh = static_cast<ULONG_PTR>(moved);
    if (ov->hEvent != nullptr) {
      if (auto event = detail::LookupHandleAs<detail::Waitable>(ov->hEvent)) {
        // Set on success and failure alike, after the status and count are stored, so a woken
        // waiter finds both.
        event->SetSignaled(true);
      }
    }
  }
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return FALSE;
  }
  if (done) *done = static_cast<DWORD>(moved);
  return TRUE;
}

BOOL PlainFile::Read(void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ssize_t n;
  do {
    // Only disk files have positions: OffsetHigh 1 with Offset 0 is byte 4294967296. pread leaves
    // the descriptor's own position alone.
    n = (ov != nullptr && fileType_ == FILE_TYPE_DISK)
            ? pread(fd_, buffer, count, (off_t{ov->OffsetHigh} << 32) | ov->Offset)
            : read(fd_, buffer, count);
  } while (n < 0 && errno == EINTR);
  return Finish(ov, n, errno, done);
}

BOOL PlainFile::Write(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ssize_t n;
  do {
    n = (ov != nullptr && fileType_ == FILE_TYPE_DISK)
            ? pwrite(fd_, buffer, count, (off_t{ov->OffsetHigh} << 32) | ov->Offset)
            : write(fd_, buffer, count);
  } while (n < 0 && errno == EINTR);
  return Finish(ov, n, errno, done);
}

// The wait flag is ignored because Finish has already filled in `ov`, which must not be null.
BOOL PlainFile::Result(OVERLAPPED* ov, DWORD* done, bool) {
  std::lock_guard lock(mu_);
  if (done) *done = static_cast<DWORD>(ov->InternalHigh);
  if (ov->Internal == ERROR_SUCCESS) return TRUE;
  SetLastError(static_cast<DWORD>(ov->Internal));
  return FALSE;
}

}  // namespace platform::serial

// The one place where POSIX errno values become the platform's error codes.
#pragma once

#include <platform/winapi.h>

namespace platform::detail {

// The platform code for an errno value read at a failing call.
DWORD ErrorFromErrno(int errnoValue);
// The errno value whose system text stands for a platform code, or 0 when none does.
int ErrnoForError(DWORD code);
// Sets the calling thread's last error from errno and returns it.
DWORD SetLastErrorFromErrno(int errnoValue);

}  // namespace platform::detail

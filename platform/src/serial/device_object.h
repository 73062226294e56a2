// What a handle from CreateFileA names: a serial port, or a plain file, pipe or character
// device that is not a serial port. The winapi entry points look the handle up and call these;
// an object that is not a port answers every comm call with ERROR_INVALID_FUNCTION.
//
// Each call returns the Windows-style BOOL and leaves the last error on failure. Thread rules
// are those of the implementation (see serial_port.h).
#pragma once

#include <platform/winapi.h>

#include <chrono>

#include "kernel_object.h"

namespace platform::serial {

// Port handles are waitable but never signalled (completions signal the OVERLAPPED's event).
class DeviceObject : public detail::Waitable {
 public:
  virtual BOOL Read(void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) = 0;
  virtual BOOL Write(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) = 0;
  virtual BOOL Result(OVERLAPPED* ov, DWORD* done, bool wait) = 0;

  virtual BOOL GetState(DCB*) { return NotAPort(); }
  virtual BOOL SetState(const DCB&) { return NotAPort(); }
  virtual BOOL GetProperties(COMMPROP*) { return NotAPort(); }
  virtual BOOL GetTimeouts(COMMTIMEOUTS*) { return NotAPort(); }
  virtual BOOL SetTimeouts(const COMMTIMEOUTS&) { return NotAPort(); }
  virtual BOOL SetMask(DWORD) { return NotAPort(); }
  virtual BOOL GetMask(DWORD*) { return NotAPort(); }
  virtual BOOL WaitEvent(DWORD*, OVERLAPPED*) { return NotAPort(); }
  virtual BOOL ClearError(DWORD*, COMSTAT*) { return NotAPort(); }
  virtual BOOL Purge(DWORD) { return NotAPort(); }
  // platform/read_arrival.h.
  virtual BOOL FirstArrival(const OVERLAPPED*, std::chrono::steady_clock::time_point*) {
    return NotAPort();
  }
  virtual BOOL EscapeFunction(DWORD) { return NotAPort(); }
  virtual BOOL GetModemStatus(DWORD*) { return NotAPort(); }

 protected:
  static BOOL NotAPort() {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
};

}  // namespace platform::serial

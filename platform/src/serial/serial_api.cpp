// The file and serial calls of winapi.h: fault injection, handle and argument checks, then the
// device object behind the handle does the work (serial_port.h, plain_file.h).
#include <platform/read_arrival.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include "serial/device_object.h"

namespace {

using platform::serial::DeviceObject;
using platform::testing::FaultKind;

// True when the call must fail now, with the last error already set. Callers ask before they look
// at the handle or arguments, so an injected failure comes even for a bad handle and leaves the
// outputs untouched.
bool Injected(FaultKind kind) {
  DWORD error = 0;
  if (!platform::testing::ShouldFail(kind, &error)) return false;
  SetLastError(error);
  return true;
}

// The caller holds the returned shared_ptr for the whole call, so the object outlives a close from
// another thread. On null the last error is already set.
std::shared_ptr<DeviceObject> Device(HANDLE file) {
  auto device = platform::detail::LookupHandleAs<DeviceObject>(file);
  if (!device) SetLastError(ERROR_INVALID_HANDLE);
  return device;
}

// Returns FALSE so that a failed argument check is a single return statement.
BOOL InvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

// A null buffer is accepted only with a count of zero. SerialPort keeps the buffer's address while
// the read is pending, so the memory must stay valid until the read ends.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  if (Injected(FaultKind::ReadFile)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  if (buffer == nullptr && bytesToRead > 0) return InvalidParameter();
  // Cleared first because SerialPort leaves the count alone when the read stays pending or fails
  // early; the caller then sees 0, not a stale number.
  if (bytesRead) *bytesRead = 0;
  return device->Read(buffer, bytesToRead, bytesRead, overlapped);
}

// SerialPort sends from the caller's buffer and makes no copy, so a pending write needs it
// unchanged until the end.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  if (Injected(FaultKind::WriteFile)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  if (buffer == nullptr && bytesToWrite > 0) return InvalidParameter();
  if (bytesWritten) *bytesWritten = 0;
  return device->Write(buffer, bytesToWrite, bytesWritten, overlapped);
}

// SerialPort finds the operation by the address of its OVERLAPPED, so null is refused here. The
// count is not cleared first: with ERROR_IO_INCOMPLETE it keeps its old value.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait) {
  if (Injected(FaultKind::GetOverlappedResult)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  if (overlapped == nullptr) return InvalidParameter();
  return device->Result(overlapped, bytesTransferred, wait != FALSE);
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
  if (Injected(FaultKind::GetCommState)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  if (dcb == nullptr) return InvalidParameter();
  return device->GetState(dcb);
}

// SerialPort stores the new settings only after the backend has accepted them.
BOOL SetCommState(HANDLE file, LPDCB dcb) {
  if (Injected(FaultKind::SetCommState)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  if (dcb == nullptr) return InvalidParameter();
  return device->SetState(*dcb);
}

BOOL GetCommProperties(HANDLE file, LPCOMMPROP properties) {
  auto device = Device(file);
  if (!device) return FALSE;
  if (properties == nullptr) return InvalidParameter();
  return device->GetProperties(properties);
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto device = Device(file);
  if (!device) return FALSE;
  if (timeouts == nullptr) return InvalidParameter();
  return device->GetTimeouts(timeouts);
}

// A read already running follows a new interval time-out, but its total deadline stays as fixed at
// its start.
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  if (Injected(FaultKind::SetCommTimeouts)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  if (timeouts == nullptr) return InvalidParameter();
  return device->SetTimeouts(*timeouts);
}

// The bits are not checked here; SerialPort refuses unknown ones, and a valid mask ends a pending
// wait with an event mask of 0.
BOOL SetCommMask(HANDLE file, DWORD eventMask) {
  if (Injected(FaultKind::SetCommMask)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  return device->SetMask(eventMask);
}

BOOL GetCommMask(HANDLE file, LPDWORD eventMask) {
  auto device = Device(file);
  if (!device) return FALSE;
  if (eventMask == nullptr) return InvalidParameter();
  return device->GetMask(eventMask);
}

// SerialPort writes through eventMask when the wait ends successfully, which may be long after
// this call returns, so the variable must live until then.
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped) {
  if (Injected(FaultKind::WaitCommEvent)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  if (eventMask == nullptr) return InvalidParameter();
  return device->WaitEvent(eventMask, overlapped);
}

// Both pointers may be null. SerialPort clears its error word either way, so passing null for
// errors discards what had been collected.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
  if (Injected(FaultKind::ClearCommError)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  return device->ClearError(errors, status);
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
  if (Injected(FaultKind::PurgeComm)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  return device->Purge(flags);
}

// SerialPort compares the address with that of the last read that succeeded with bytes, so ask
// before another such read replaces the record.
bool platform::ReadFirstArrival(HANDLE port, const OVERLAPPED* read,
                                std::chrono::steady_clock::time_point* at) {
  auto device = Device(port);
  if (!device) return false;
  if (read == nullptr || at == nullptr) return InvalidParameter();
  return device->FirstArrival(read, at) != FALSE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
  if (Injected(FaultKind::EscapeCommFunction)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  return device->EscapeFunction(function);
}

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus) {
  if (Injected(FaultKind::GetCommModemStatus)) return FALSE;
  auto device = Device(file);
  if (!device) return FALSE;
  if (modemStatus == nullptr) return InvalidParameter();
  return device->GetModemStatus(modemStatus);
}

// A test's overlapped operation: an OVERLAPPED with its own manual-reset event, and waits on
// that event with a generous bound instead of sleeps.
#pragma once

#include <gtest/gtest.h>
#include <platform/winapi.h>

#include <string>
#include <vector>

namespace serial_test {

struct OverlappedOp {
  OVERLAPPED ov{};
  OverlappedOp() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~OverlappedOp() { CloseHandle(ov.hEvent); }
  OverlappedOp(const OverlappedOp&) = delete;
  OverlappedOp& operator=(const OverlappedOp&) = delete;

  bool Signalled() { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
  bool WaitEnded(DWORD ms = 10000) { return WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0; }
};

// The outcome of GetOverlappedResult: ok, count and the last error.
struct Outcome {
  bool ok;
  DWORD count;
  DWORD error;
};

// With `wait`, waits for the end within a generous bound; an operation still pending then fails
// the test and is aborted (both directions), so it cannot outlive the memory it was given.
inline Outcome ResultOf(HANDLE port, OverlappedOp& op, bool wait = false) {
  constexpr DWORD kBoundMs = 30000;
  if (wait && !op.WaitEnded(kBoundMs)) {
    ADD_FAILURE() << "an overlapped operation did not end within " << kBoundMs << " ms";
    PurgeComm(port, PURGE_RXABORT | PURGE_TXABORT);
  }
  DWORD count = 0;
  SetLastError(0);
  bool ok = GetOverlappedResult(port, &op.ov, &count, FALSE) != FALSE;
  return {ok, count, ok ? 0 : GetLastError()};
}

inline HANDLE OpenPort(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// The time-outs the component sets: a read ends when full or `intervalMs` after its last byte.
inline bool SetIntervalTimeouts(HANDLE port, DWORD intervalMs) {
  COMMTIMEOUTS t{intervalMs, 0, 0, 0, 0};
  return SetCommTimeouts(port, &t) != FALSE;
}

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

}  // namespace serial_test

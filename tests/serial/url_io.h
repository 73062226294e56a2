// Whole transfers over an open port for the URL-port suites: overlapped writes and reads
// waited for with a generous bound.
#pragma once

#include <platform/winapi.h>

#include <cstdint>
#include <vector>

#include "serial/overlapped_op.h"

namespace serial_test {

// Writes all bytes; true when the write ended with all of them taken.
inline bool WriteAll(HANDLE port, const std::vector<std::uint8_t>& bytes) {
  OverlappedOp op;
  DWORD n = 0;
  if (WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &n, &op.ov)) {
    return n == bytes.size();
  }
  if (GetLastError() != ERROR_IO_PENDING) return false;
  Outcome r = ResultOf(port, op, true);  // bounded: aborted before `op` goes if it never ends
  return r.ok && r.count == bytes.size();
}

// Reads until `count` bytes have come, a read fails or one brings nothing within the bound.
inline std::vector<std::uint8_t> ReadAll(HANDLE port, std::size_t count, DWORD boundMs = 10000) {
  std::vector<std::uint8_t> got;
  while (got.size() < count) {
    std::vector<std::uint8_t> buffer(count - got.size());
    OverlappedOp op;
    DWORD n = 0;
    if (!ReadFile(port, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &op.ov)) {
      if (GetLastError() != ERROR_IO_PENDING) break;
      if (!op.WaitEnded(boundMs)) {
        PurgeComm(port, PURGE_RXABORT);
        op.WaitEnded();
        break;
      }
      Outcome r = ResultOf(port, op);
      if (!r.ok) break;
      n = r.count;
    }
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  }
  return got;
}

// Every byte value, 0xFF (Telnet's IAC) in runs too, `rounds` times.
inline std::vector<std::uint8_t> AllByteValues(int rounds = 4) {
  std::vector<std::uint8_t> bytes;
  for (int r = 0; r < rounds; ++r) {
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, '\r', 0, '\r', '\n', 0xFF, 0xF0});
  }
  return bytes;
}

}  // namespace serial_test

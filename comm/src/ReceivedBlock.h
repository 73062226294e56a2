// A data block as the read thread posts it (MSG_COMM_DATA): its bytes from the start, zeros
// after them (one at least), and in its last eight bytes when the first of them reached the
// port, so the time travels with the bytes whatever queue or hold the block waits in. A read's
// own block has room for a whole read; a short burst's copy only for its bytes (SizeFor).
//
// Thread rules: none of its own; the block's holder reads and writes it.
#pragma once

#include <comm/SerialLine.h>
#include <platform/winapi.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace received_block {

inline constexpr SIZE_T kStampSize = sizeof(std::int64_t);
// A block for `count` bytes: them, their zero, the stamp.
inline constexpr SIZE_T SizeFor(SIZE_T count) {
  return count + 1 + kStampSize;
}
inline constexpr SIZE_T kBytes = TSerialLine::kMaxReceivedBlock;
inline constexpr SIZE_T kSize = SizeFor(kBytes);

// `size` is the block's whole size (LocalSize), at least SizeFor of its bytes.
inline void SetFirstByteAt(BYTE* block, SIZE_T size, std::chrono::steady_clock::time_point at) {
  const std::int64_t ticks = at.time_since_epoch().count();
  std::memcpy(block + size - kStampSize, &ticks, sizeof ticks);
}

// The stamp of a block of `size` holding `count` bytes; none (the clock's epoch) in a block
// without room for one.
inline std::chrono::steady_clock::time_point FirstByteAt(const BYTE* block, SIZE_T size,
                                                         SIZE_T count) {
  std::int64_t ticks = 0;
  if (size >= SizeFor(count)) std::memcpy(&ticks, block + size - kStampSize, sizeof ticks);
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

}  // namespace received_block

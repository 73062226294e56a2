// A data block as the read thread posts it (MSG_COMM_DATA): room for a whole read, its bytes
// from the start, the zero after them, and past that room when the first of them reached the
// port, so the time travels with the bytes whatever queue or hold the block waits in.
//
// Thread rules: none of its own; the block's holder reads and writes it.
#pragma once

#include <comm/SerialLine.h>
#include <platform/winapi.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace received_block {

inline constexpr SIZE_T kBytes = TSerialLine::kMaxReceivedBlock;
inline constexpr SIZE_T kStampAt = kBytes + 1;
inline constexpr SIZE_T kSize = kStampAt + sizeof(std::int64_t);

inline void SetFirstByteAt(BYTE* block, std::chrono::steady_clock::time_point at) {
  const std::int64_t ticks = at.time_since_epoch().count();
  std::memcpy(block + kStampAt, &ticks, sizeof ticks);
}

inline std::chrono::steady_clock::time_point FirstByteAt(const BYTE* block) {
  std::int64_t ticks = 0;
  std::memcpy(&ticks, block + kStampAt, sizeof ticks);
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

}  // namespace received_block

// Removes the kernel's line-error marks from a received byte stream.
//
// With PARMRK set and IGNPAR clear, the tty layer marks a byte received with a framing or
// parity error as 0xFF 0x00 x, a break as 0xFF 0x00 0x00, and doubles a real 0xFF data byte
// as 0xFF 0xFF. A read may stop anywhere in such a sequence, so the un-marking carries its
// state from one chunk to the next.
//
// Pure: no I/O, no clock, no locks; one state per stream, owned by its single reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::serial {

struct UnmarkState {
  enum class Phase : std::uint8_t { kData, kAfterFF, kAfterFF00 };
  Phase phase = Phase::kData;
};

// Marks found in one chunk. A framing error on a NUL byte looks exactly like a break to the
// tty layer; it is counted as a break.
struct UnmarkCounts {
  std::size_t breaks = 0;
  std::size_t charErrors = 0;  // framing or parity: the stream cannot tell which
};

// The most bytes Unmark can write for `inBytes` bytes of input: one more than the input, when
// a 0xFF held back from the previous chunk turns out not to start a mark.
constexpr std::size_t MaxUnmarkedSize(std::size_t inBytes) {
  return inBytes + 1;
}

// Writes the data bytes of `in` to `out` (room for MaxUnmarkedSize(n) bytes) and returns how
// many it wrote; adds the marks it found to `*counts`. The byte of a framing or parity mark is
// kept as data; a break yields no byte. 0xFF followed by anything but 0x00 or 0xFF (which the
// kernel never sends) passes through unchanged.
std::size_t Unmark(UnmarkState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                   UnmarkCounts* counts);

}  // namespace platform::serial

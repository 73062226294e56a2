/*
 * Splits a received stream into data bytes and error counts with a three-phase machine whose phase
 * outlives the call, so chunks must be passed in stream order with the same state.
 */
#include "serial/line_unmarker.h"

#include <cstring>

namespace platform::serial {

std::size_t Unmark(UnmarkState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                   UnmarkCounts* counts) {
  using Phase = UnmarkState::Phase;
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    switch (state.phase) {
      case Phase::kData: {
        // Copy the run up to the next 0xFF in one go: marks are rare.
        const void* ff = std::memchr(in + i, 0xFF, n - i);
        std::size_t run =
            ff ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - (in + i)) : n - i;
        // A chunk that starts in kAfterFF can write two bytes after reading one, so `out` must not
        // simply be `in`.
        std::memmove(out + o, in + i, run);
        o += run;
        i += run;
        if (ff) {
          // The 0xFF is consumed but not yet written: 41 FF returns one byte, and a next chunk of
          // 42 then returns FF 42.
          ++i;
          state.phase = Phase::kAfterFF;
        }
        break;
      }
      case Phase::kAfterFF: {
        std::uint8_t b = in[i++];
        if (b == 0xFF) {
          out[o++] = 0xFF;
          state.phase = Phase::kData;
        } else if (b == 0x00) {
          state.phase = Phase::kAfterFF00;
        } else {
          out[o++] = 0xFF;
          out[o++] = b;
          state.phase = Phase::kData;
        }
        break;
      }
      case Phase::kAfterFF00: {
        std::uint8_t b = in[i++];
        if (b == 0x00) {
          ++counts->breaks;
        } else {
          ++counts->charErrors;
          out[o++] = b;
        }
        state.phase = Phase::kData;
        break;
      }
    }
  }
  return o;
}

}  // namespace platform::serial

// Fuzzes the stream un-marking: any byte string, cut into chunks anywhere, must give the same
// data and marks as a plain byte-by-byte reading of the PARMRK rules, and never write past the
// room it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/line_unmarker.h"

namespace {

using platform::serial::MaxUnmarkedSize;
using platform::serial::Unmark;
using platform::serial::UnmarkCounts;
using platform::serial::UnmarkState;

struct Reference {
  std::vector<std::uint8_t> data;
  std::size_t breaks = 0;
  std::size_t charErrors = 0;
};

// The rules, one byte at a time, for the whole stream at once.
Reference ReadByRules(const std::uint8_t* in, std::size_t n) {
  Reference r;
  std::size_t i = 0;
  while (i < n) {
    if (in[i] != 0xFF) {
      r.data.push_back(in[i++]);
    } else if (i + 1 >= n) {
      ++i;  // a 0xFF at the very end is held back, waiting for its next byte
    } else if (in[i + 1] == 0xFF) {
      r.data.push_back(0xFF);
      i += 2;
    } else if (in[i + 1] != 0x00) {
      r.data.push_back(0xFF);
      r.data.push_back(in[i + 1]);
      i += 2;
    } else if (i + 2 >= n) {
      i = n;  // 0xFF 0x00 at the end: held back too
    } else {
      if (in[i + 2] == 0x00) {
        ++r.breaks;
      } else {
        ++r.charErrors;
        r.data.push_back(in[i + 2]);
      }
      i += 3;
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the chunk sizes; the rest is the stream.
  unsigned seed = data[0];
  const std::uint8_t* in = data + 1;
  const std::size_t n = size - 1;

  UnmarkState state;
  UnmarkCounts counts;
  std::vector<std::uint8_t> out;
  std::size_t from = 0;
  while (from < n) {
    seed = seed * 1103515245u + 12345u;
    std::size_t chunk = 1 + (seed >> 16) % 7;
    if (chunk > n - from) chunk = n - from;
    // Exactly the promised room, on the heap, so ASan sees any overrun.
    std::vector<std::uint8_t> room(MaxUnmarkedSize(chunk));
    std::size_t wrote = Unmark(state, in + from, chunk, room.data(), &counts);
    if (wrote > room.size()) std::abort();
    out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(wrote));
    from += chunk;
  }
  Reference expected = ReadByRules(in, n);
  if (out != expected.data || counts.breaks != expected.breaks ||
      counts.charErrors != expected.charErrors) {
    std::abort();
  }
  return 0;
}

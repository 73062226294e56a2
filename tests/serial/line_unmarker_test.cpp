// The removal of PARMRK marks from a received stream, on byte strings.
#include "serial/line_unmarker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::serial::Unmark;
using platform::serial::UnmarkCounts;
using platform::serial::UnmarkState;
using Bytes = std::vector<std::uint8_t>;

struct Unmarked {
  Bytes data;
  UnmarkCounts counts;
};

// Un-marks `in` fed as chunks cut at `cuts` (offsets), carrying the state across.
Unmarked UnmarkInChunks(const Bytes& in, std::vector<std::size_t> cuts = {}) {
  // The end of the input closes the list, so without cuts the whole stream goes in as one chunk.
  // Cuts must ascend and stay within the input, since `to - from` is unsigned.
  cuts.push_back(in.size());
  UnmarkState state;
  Unmarked result;
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    // One byte of room beyond the chunk's length: a 0xFF held from the chunk before can come out
    // with this one, as when {0xFF} and then {'z'} give two bytes on the second call.
    Bytes out(to - from + 1);
    std::size_t n = Unmark(state, in.data() + from, to - from, out.data(), &result.counts);
    result.data.insert(result.data.end(), out.begin(), out.begin() + n);
    from = to;
  }
  return result;
}

struct Case {
  const char* name;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
  Bytes in;
  Bytes data;
  std::size_t breaks;
  std::size_t charErrors;
};

class UnmarkTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnmarkTest, WholeAndSplitAtEveryPoint) {
  const Case& c = GetParam();
  Unmarked whole = UnmarkInChunks(c.in);
  EXPECT_EQ(whole.data, c.data);
  EXPECT_EQ(whole.counts.breaks, c.breaks);
  EXPECT_EQ(whole.counts.charErrors, c.charErrors);
  for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
    // Starting at `cut` makes equal cuts too, which feed an empty chunk that must not disturb the
    // state. Two cuts also spread a three-byte mark over three calls, as in 0xFF | 0x00 | 'x'.
    for (std::size_t cut2 = cut; cut2 <= c.in.size(); ++cut2) {
      Unmarked split = UnmarkInChunks(c.in, {cut, cut2});
      EXPECT_EQ(split.data, c.data) << "cut at " << cut << "," << cut2;
      EXPECT_EQ(split.counts.breaks, c.breaks);
      EXPECT_EQ(split.counts.charErrors, c.charErrors);
    }
  }
}

// MarksBackToBack reads as FF 00 00 (a break), FF 00 'q' (an error that keeps 'q'), FF FF (one
// 0xFF) and FF 00 00 (a second break).
INSTANTIATE_TEST_SUITE_P(
    Streams, UnmarkTest,
    ::testing::Values(
        Case{"Plain", {1, 2, 3}, {1, 2, 3}, 0, 0}, Case{"Empty", {}, {}, 0, 0},
        Case{"EscapedFF", {1, 0xFF, 0xFF, 2}, {1, 0xFF, 2}, 0, 0},
        Case{"TwoEscapedFF", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, 0, 0},
        Case{"FramingOrParityKeepsTheByte", {'a', 0xFF, 0x00, 'x', 'b'}, {'a', 'x', 'b'}, 0, 1},
        Case{"MarkedFF", {0xFF, 0x00, 0xFF}, {0xFF}, 0, 1},
        Case{"Break", {'a', 0xFF, 0x00, 0x00, 'b'}, {'a', 'b'}, 1, 0},
        Case{"MarksBackToBack",
             {0xFF, 0x00, 0x00, 0xFF, 0x00, 'q', 0xFF, 0xFF, 0xFF, 0x00, 0x00},
             {'q', 0xFF},
             2,
             1},
        Case{"StrayFFPassesThrough", {0xFF, 'z'}, {0xFF, 'z'}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnmarkState, HeldFFWaitsForTheNextChunk) {
  UnmarkState state;
  UnmarkCounts counts;
  std::uint8_t in[] = {'a', 0xFF};
  std::uint8_t out[3];
  // Only 'a' comes out, because the 0xFF may still begin a mark or an escaped pair.
  EXPECT_EQ(Unmark(state, in, 2, out, &counts), 1u);
  EXPECT_EQ(state.phase, UnmarkState::Phase::kAfterFF);
  std::uint8_t next[] = {'b'};
  EXPECT_EQ(Unmark(state, next, 1, out, &counts), 2u) << "not a mark: both bytes come out";
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 'b');
}

}  // namespace

// Plotter lines: separators, pairs, the first line's names, numbers that are no numbers, the
// series limit, and silence framing's bursts cut into lines; every table in both locales.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values_test_support.h"

namespace {

using frames::Mode;
using values::Unread;
using values_test::CountsOf;
using values_test::ExtractLines;
using values_test::GotReadings;

// One row of the line table: the frames go through a single extractor in order, since the first
// line can name the columns of those after it. Counts left as {} mean that nothing may be counted.
struct Case {
  const char* what;
  std::vector<std::string> frames;
  GotReadings readings;
  values::Counts counts;
};

class PlotterLines : public values_test::UnderLocale {};

TEST_P(PlotterLines, ReadLineByLine) {
  // Unnamed values are called by their column, and a field that gives no value still uses its
  // column up: ",2,,4," gives "2" and "4" with two empty fields, the last comma adding none. The
  // same holds for 1e999, too large for a double, and 1e-999, too small. A first line of names
  // takes effect on later lines and gives no reading itself; columns past the names fall back to
  // their number. "12:30" is malformed as a pair, since 12 is no name, and the 5 after it is still
  // column 2.
  const std::vector<Case> cases = {
      {"commas", {"1,2.5,-3\r\n"}, {{{"1", 1}, {"2", 2.5}, {"3", -3}}}, {}},
      {"spaces and tabs", {"1 2\t3  \t4\n"}, {{{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}}}, {}},
      {"blanks around commas", {" 1 , 2 ,3 \r\n"}, {{{"1", 1}, {"2", 2}, {"3", 3}}}, {}},
      {"exponents and signs",
       {"+1.5e3 -2E-2 .5 5. -0 1e+2\n"},
       {{{"1", 1500}, {"2", -0.02}, {"3", 0.5}, {"4", 5}, {"5", 0}, {"6", 100}}},
       {}},
      {"pairs",
       {"temp:21.5,hum=40\n", "temp: 22 hum = 41\n"},
       {{{"temp", 21.5}, {"hum", 40}}, {{"temp", 22}, {"hum", 41}}},
       {}},
      {"a first line of names names the columns",
       {"temp,hum\n", "21.5,40\n"},
       {{{"temp", 21.5}, {"hum", 40}}},
       {}},
      {"more columns than names", {"a b\n", "1 2 3\n"}, {{{"a", 1}, {"b", 2}, {"3", 3}}}, {}},
      {"names after the first line are no names",
       {"1,2\n", "a,b\n"},
       {{{"1", 1}, {"2", 2}}},
       CountsOf({{Unread::kMalformed, 2}})},
      {"blank lines are not the first line",
       {"\r\n", " \t\n", "x y\n", "1 2\n"},
       {{{"x", 1}, {"y", 2}}},
       {}},
      {"malformed numbers",
       {"1.2.3,12a,0x10,1e,-,+-1,7\n"},
       {{{"7", 7}}},
       CountsOf({{Unread::kMalformed, 6}})},
      {"inf and nan",
       {"1,inf,-inf,nan,NaN,infinity,+inf,nan(1)\n"},
       {{{"1", 1}}},
       CountsOf({{Unread::kNotFinite, 7}})},
      {"beyond double",
       {"1e999,-1e999,1e-999,2\n"},
       {{{"4", 2}}},
       CountsOf({{Unread::kOutOfRange, 3}})},
      {"an empty field keeps its column, a last comma is a separator",
       {",2,,4,\n"},
       {{{"2", 2}, {"4", 4}}},
       CountsOf({{Unread::kEmptyField, 2}})},
      {"pairs without a name or a value",
       {":5,a:,b= ,c=3\n"},
       {{{"c", 3}}},
       CountsOf({{Unread::kMalformed, 1}, {Unread::kEmptyField, 2}})},
      {"a time is no pair",
       {"12:30 5 x:1\n"},
       {{{"2", 5}, {"x", 1}}},
       CountsOf({{Unread::kMalformed, 1}})},
      {"a decimal comma is a separator", {"1,5\n"}, {{{"1", 1}, {"2", 5}}}, {}},
      {"a line end inside a frame ends a line",
       {"\n1,2\r", "\n3\r"},
       {{{"1", 1}, {"2", 2}}, {{"1", 3}}},
       {}},
      {"a line with nothing readable gives no reading",
       {"5x,abc1\n", "x;y 2z\n"},
       {},
       CountsOf({{Unread::kMalformed, 2}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = ExtractLines("plotter", Mode::kLine, c.frames);
    EXPECT_EQ(result.readings, c.readings);
    EXPECT_EQ(result.counts, c.counts);
  }
}

TEST_P(PlotterLines, KeepThirtyTwoSeries) {
  std::string wide;
  // One number more than the limit, each equal to its column, so the series that was dropped can
  // be told from its value.
  for (int i = 1; i <= 33; ++i) wide += std::to_string(i) + " ";
  // The second line has a new name in column 1 and a known column 2, to tell a new series from one
  // that goes on.
  const auto result = ExtractLines("plotter", Mode::kLine, {wide + "\n", "late:1 2\n"});
  ASSERT_EQ(result.readings.size(), 2u);
  EXPECT_EQ(result.readings[0].size(), values::kMaxSeries);
  EXPECT_EQ(result.readings[0].back(), (values_test::Got{"32", 32}));
  // A series already seen goes on; a new name past the limit does not start one.
  EXPECT_EQ(result.readings[1], (std::vector<values_test::Got>{{"2", 2}}));
  // One count for column 33 of the first line and one for "late" in the second.
  EXPECT_EQ(result.counts, CountsOf({{Unread::kTooManySeries, 2}}));
}

struct BurstCase {
  const char* what;
  // In silence framing a frame is whatever came between two pauses, so it may hold several lines,
  // or a part of one.
  std::vector<std::string> bursts;
  // The longest line taken, its line end not counted: with 8, "12345678" is read and "123456789"
  // is not.
  std::size_t maxLine;
  // Whether the input is closed after the last burst. Without it a held piece just waits, and
  // nothing is counted.
  bool flush;
  GotReadings readings;
  values::Counts counts;
};

TEST_P(PlotterLines, ReadSilenceBurstsAsLines) {
  // In the first case "5" is held until ",6\r" ends it; the \n that opens the next burst belongs
  // to that \r and makes no blank line. In the long line across bursts, "12345" and "6789" pass 8
  // characters together; what follows is dropped up to the \n without a second count, and reading
  // starts again at "2". "1234567" fits by itself and goes over when "89" joins it.
  const std::vector<BurstCase> cases = {
      {"CR, LF and CR LF end lines; a piece waits for its end",
       {"1,2\r\n3,4\n5", ",6\r", "\n7\r8\n"},
       64,
       false,
       {{{"1", 1}, {"2", 2}}, {{"1", 3}, {"2", 4}}, {{"1", 5}, {"2", 6}}, {{"1", 7}}, {{"1", 8}}},
       {}},
      {"a number split between bursts", {"12", ".", "5\n"}, 64, false, {{{"1", 12.5}}}, {}},
      {"a line as long as the limit", {"12345678\n"}, 8, false, {{{"1", 12345678}}}, {}},
      {"a line over the limit, whole in one burst",
       {"123456789\n1\n"},
       8,
       false,
       {{{"1", 1}}},
       CountsOf({{Unread::kLongLine, 1}})},
      {"a line over the limit across bursts is counted once",
       {"12345", "6789", "01234", "5\n2\n"},
       8,
       false,
       {{{"1", 2}}},
       CountsOf({{Unread::kLongLine, 1}})},
      {"a held line that grows over the limit at its end",
       {"1234567", "89\n3\n"},
       8,
       false,
       {{{"1", 3}}},
       CountsOf({{Unread::kLongLine, 1}})},
      {"a piece left at the end is unended",
       {"1,2\n3"},
       64,
       true,
       {{{"1", 1}, {"2", 2}}},
       CountsOf({{Unread::kUnended, 1}})},
  };
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = ExtractLines("plotter", Mode::kSilence, c.bursts, c.maxLine, c.flush);
    EXPECT_EQ(result.readings, c.readings);
    EXPECT_EQ(result.counts, c.counts);
  }
}

// Covers the three TEST_P tests above, the series limit and the bursts included. The time test
// below is a plain TEST and runs once.
VALUES_UNDER_EACH_LOCALE(PlotterLines);

// The bursts are stamped 1 ms and 2 ms. The "2" comes with the first, but its line ends in the
// second, so the joined value 20 has to carry 2 ms and not the time of its first digit.
TEST(PlotterTimes, ALineTakesTheTimeOfTheBurstThatEndedIt) {
  const auto result = ExtractLines("plotter", Mode::kSilence, {"1\n2", "0\n"});
  ASSERT_EQ(result.readings.size(), 2u);
  EXPECT_EQ(result.times[0], std::chrono::milliseconds(1));
  EXPECT_EQ(result.times[1], std::chrono::milliseconds(2));
  EXPECT_EQ(result.readings[1], (std::vector<values_test::Got>{{"1", 20}}));
}

}  // namespace

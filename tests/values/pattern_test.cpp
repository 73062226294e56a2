// Pattern lines: named and numbered groups, groups that took no part or caught no number,
// the group-name spelling RE2 does not know, and a pattern that backtracking would stall on;
// in both locales.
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

struct Case {
  const char* what;
  std::string choice;
  std::vector<std::string> lines;
  GotReadings readings;
  values::Counts counts;
};

class PatternLines : public values_test::UnderLocale {};

TEST_P(PatternLines, GiveTheirGroups) {
  const std::vector<Case> cases = {
      {"named and numbered groups",
       R"(pattern:T=(?<t>\S+) H=(\S+))",
       {"T=21.5 H=40\r\n", "T=-1e1 H=+3\r\n"},
       {{{"t", 21.5}, {"2", 40}}, {{"t", -10}, {"2", 3}}},
       {}},
      {"RE2's own spelling of a name", R"(pattern:(?P<v>\d+))", {"x 12 y\n"}, {{{"v", 12}}}, {}},
      {"lines it does not match",
       R"(pattern:v=(\d+))",
       {"v=1\n", "w=2\n", "\n"},
       {{{"1", 1}}},
       CountsOf({{Unread::kNoMatch, 1}})},
      {"a group that took no part, or caught nothing",
       R"(pattern:a=(\d+)(?:,b=(\d+))?;c=(\d*))",
       {"a=1;c=\n"},
       {{{"1", 1}}},
       CountsOf({{Unread::kEmptyField, 2}})},
      {"what a group caught is no number",
       R"(pattern:v=(\S+))",
       {"v=1,5\n", "v=inf\n", "v=1e400\n"},
       {},
       CountsOf({{Unread::kMalformed, 1}, {Unread::kNotFinite, 1}, {Unread::kOutOfRange, 1}})},
      {"blanks around a caught number", R"(pattern:v=(.*)$)", {"v= 7 \t\n"}, {{{"1", 7}}}, {}},
      {"(?< inside a class is no group name",
       R"(pattern:[(?<a]=(\d))",
       {"P=5\n", "a=6\n", "<=7\n"},
       {{{"1", 6}}, {{"1", 7}}},
       CountsOf({{Unread::kNoMatch, 1}})},
      {"(?< inside \\Q…\\E is no group name",
       R"(pattern:\Q(?<x\E(\d))",
       {"(?<x3\n"},
       {{{"1", 3}}},
       {}},
      {"a class that starts with ]", R"(pattern:[]a](?<n>\d))", {"]4\n"}, {{{"n", 4}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = ExtractLines(c.choice, Mode::kLine, c.lines);
    EXPECT_EQ(result.readings, c.readings);
    EXPECT_EQ(result.counts, c.counts);
  }
}

VALUES_UNDER_EACH_LOCALE(PatternLines);

// A backtracking engine takes time exponential in the line on this pattern; RE2 is linear.
// Without a bound the test would end only at the suite's time limit.
TEST(PatternTime, IsLinearWhereBacktrackingIsNot) {
  const std::string line = std::string(20000, 'a') + "!\n";
  const auto result = ExtractLines(R"(pattern:^(a+)+(\d)$)", Mode::kLine, {line});
  EXPECT_TRUE(result.readings.empty());
  EXPECT_EQ(result.counts, CountsOf({{Unread::kNoMatch, 1}}));
}

}  // namespace

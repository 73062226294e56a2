// What the values suites share: running an extractor over frames and comparing what it gave,
// and running each table of cases both in the "C" locale and in one whose decimal separator is
// a comma (made for the test with localedef, as a Qt program would take pt_BR's from the
// environment).
#pragma once

#include <frames/framer.h>
#include <gtest/gtest.h>
#include <values/extractor.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace values {
void PrintTo(const Counts& counts, std::ostream* os);
}  // namespace values

namespace values_test {

struct Got {
  std::string name;
  double number = 0;
  bool integer = false;
  bool operator==(const Got&) const = default;
  friend void PrintTo(const Got& g, std::ostream* os) {
    *os << g.name << "=" << g.number << (g.integer ? " (integer)" : "");
  }
};
using GotReadings = std::vector<std::vector<Got>>;

// One frame fed, or one block sent.
struct Event {
  std::string bytes;
  frames::Verdict verdict = frames::Verdict::kNone;
  bool sent = false;
};

struct Result {
  GotReadings readings;
  std::vector<frames::Time> times;
  values::Counts counts;
};

// Parses `choice` (failing the test when it is refused), feeds the events, frame i stamped
// i + 1 ms, then flushes when asked.
Result Extract(const std::string& choice, const values::Options& options,
               const std::vector<Event>& events, bool flush = false);
// The same for frames only, each with verdict kNone.
Result ExtractLines(const std::string& choice, frames::Mode framing,
                    const std::vector<std::string>& frames, std::size_t maxLineLength = 4096,
                    bool flush = false);

values::Counts CountsOf(std::initializer_list<std::pair<values::Unread, std::uint64_t>> counts);

enum class NumericLocale { kC, kDecimalComma };
inline void PrintTo(NumericLocale locale, std::ostream* os) {
  *os << (locale == NumericLocale::kC ? "C locale" : "decimal-comma locale");
}
std::string LocaleName(const ::testing::TestParamInfo<NumericLocale>& info);

// A suite whose tests run once per NumericLocale: LC_NUMERIC is set for the test and put back
// to "C" after it. Skipped, with the reason, where no decimal-comma locale can be made.
class UnderLocale : public ::testing::TestWithParam<NumericLocale> {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace values_test

#define VALUES_UNDER_EACH_LOCALE(suite)                                                    \
  INSTANTIATE_TEST_SUITE_P(Locales, suite,                                                 \
                           ::testing::Values(::values_test::NumericLocale::kC,             \
                                             ::values_test::NumericLocale::kDecimalComma), \
                           ::values_test::LocaleName)

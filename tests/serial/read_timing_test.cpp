// When a read ends under each form of COMMTIMEOUTS, on fixed times: at the call, on arrivals,
// and by its deadlines.
#include "serial/read_timing.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::serial;
using std::chrono::milliseconds;

constexpr DWORD kMax = 0xFFFFFFFF;
const ReadClock::time_point kStart{std::chrono::seconds(1000)};

struct Form {
  const char* name;
  friend void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }
  COMMTIMEOUTS timeouts;
  DWORD count;
  bool returnsAtOnce;
  bool firstByteEnds;
  std::optional<milliseconds> total;     // from the start
  std::optional<milliseconds> interval;  // after the last byte
};

class ReadTimingForms : public ::testing::TestWithParam<Form> {};

TEST_P(ReadTimingForms, BeginGivesTheFormsLimits) {
  const Form& f = GetParam();
  const ReadLimits limits = BeginRead(f.timeouts, f.count, kStart);
  EXPECT_EQ(limits.returnsAtOnce, f.returnsAtOnce);
  EXPECT_EQ(limits.firstByteEnds, f.firstByteEnds);
  ASSERT_EQ(limits.totalDeadline.has_value(), f.total.has_value());
  if (f.total) {
    EXPECT_EQ(*limits.totalDeadline, kStart + *f.total);
  }
  EXPECT_EQ(IntervalOf(f.timeouts), f.interval);
}

// With one byte in, arrived 10 ms after the start: when the read ends if nothing more comes,
// and that it has not ended a moment before.
TEST_P(ReadTimingForms, AReadHoldingAByteEndsAtItsDeadlineAndNotBefore) {
  const Form& f = GetParam();
  const ReadLimits limits = BeginRead(f.timeouts, f.count, kStart);
  const ReadProgress one{1, f.count, kStart + milliseconds(10)};
  const auto interval = IntervalOf(f.timeouts);
  std::optional<ReadClock::time_point> expected;
  if (f.total) expected = kStart + *f.total;
  if (f.interval && (!expected || one.lastArrival + *f.interval < *expected)) {
    expected = one.lastArrival + *f.interval;
  }
  EXPECT_EQ(ReadDeadline(limits, interval, one), expected);
  EXPECT_EQ(FilledBy(limits, one), f.firstByteEnds || f.count == 1);
  if (!expected) {
    EXPECT_FALSE(TimedOut(limits, interval, one, kStart + std::chrono::hours(24)));
    return;
  }
  EXPECT_FALSE(TimedOut(limits, interval, one, *expected - milliseconds(1)));
  EXPECT_TRUE(TimedOut(limits, interval, one, *expected));
}

// With nothing in, only a total time-out ends the read: the interval counts from a first byte.
TEST_P(ReadTimingForms, AnEmptyReadEndsOnlyByItsTotal) {
  const Form& f = GetParam();
  const ReadLimits limits = BeginRead(f.timeouts, f.count, kStart);
  const ReadProgress none{0, f.count, kStart - std::chrono::hours(1)};
  const auto deadline = ReadDeadline(limits, IntervalOf(f.timeouts), none);
  if (f.total) {
    EXPECT_EQ(deadline, kStart + *f.total);
  } else {
    EXPECT_EQ(deadline, std::nullopt);
  }
  EXPECT_FALSE(FilledBy(limits, none));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadTimingForms,
    ::testing::Values(
        Form{"NoneWaitsUntilFull", {0, 0, 0, 0, 0}, 8, false, false, {}, {}},
        Form{"IntervalOnly", {250, 0, 0, 0, 0}, 2048, false, false, {}, milliseconds(250)},
        Form{"TotalConstant", {0, 0, 500, 0, 0}, 8, false, false, milliseconds(500), {}},
        Form{"TotalPerByte", {0, 10, 0, 0, 0}, 8, false, false, milliseconds(80), {}},
        Form{"IntervalAndTotalTheEarlierWins",
             {30, 2, 100, 0, 0},
             8,
             false,
             false,
             milliseconds(116),
             milliseconds(30)},
        Form{"IntervalLongerThanTotal",
             {300, 0, 100, 0, 0},
             8,
             false,
             false,
             milliseconds(100),
             milliseconds(300)},
        Form{"AtOnce", {kMax, 0, 0, 0, 0}, 8, true, false, {}, {}},
        Form{"FirstByteOrConstant", {kMax, kMax, 40, 0, 0}, 8, false, true, milliseconds(40), {}},
        // MAXDWORD interval with other totals is no special form: the totals apply, no interval.
        Form{"MaxIntervalWithConstant", {kMax, 0, 70, 0, 0}, 8, false, false, milliseconds(70), {}},
        Form{"FirstByteFormWithoutConstant",
             {kMax, kMax, 0, 0, 0},
             1,
             false,
             false,
             milliseconds(kMax),
             {}},
        // A product past 32 bits does not wrap round to a short deadline.
        Form{"TotalBeyond32Bits",
             {0, kMax, 0, 0, 0},
             4,
             false,
             false,
             milliseconds(std::uint64_t{kMax} * 4),
             {}}),
    [](const ::testing::TestParamInfo<Form>& info) { return info.param.name; });

TEST(ReadTiming, UnreadBytesStayYoungForTheIntervalAfterTheLastArrival) {
  const auto last = kStart;
  EXPECT_EQ(YoungBytesDeadline(milliseconds(250), last, last + milliseconds(100)),
            last + milliseconds(250));
  EXPECT_EQ(YoungBytesDeadline(milliseconds(250), last, last + milliseconds(250)), std::nullopt);
  EXPECT_EQ(YoungBytesDeadline(std::nullopt, last, last), std::nullopt);
}

TEST(ReadTiming, AFullReadIsFilledWhateverItsForm) {
  const ReadLimits limits = BeginRead({250, 0, 0, 0, 0}, 4, kStart);
  EXPECT_FALSE(FilledBy(limits, {3, 4, kStart}));
  EXPECT_TRUE(FilledBy(limits, {4, 4, kStart}));
}

}  // namespace

// --reconnect's delays between attempts, with the clock given by the test.
#include <gtest/gtest.h>

#include <vector>

#include "reconnect.h"

namespace {

using cli::Backoff;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs scripted sequences of connections, hang-ups and failed attempts through Backoff and
// compares the delay that each hang-up or failure yields. Times are handed in as offsets from a
// fixed start, so nothing sleeps and the results do not depend on the machine. Order matters
// within a case, because each delay builds on the steps before it.
struct Step {
  enum Kind { kConnect, kHangUp, kFail } kind;
  milliseconds at;        // time of the step since the start
  milliseconds expected;  // the delay it gives (kConnect: none)
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(BackoffTest, DelaysGrowUntilAConnectionHasLasted) {
  using S = Step;
  // Delays double from 100 ms, and 3200 doubled is 6400, which is held at 5000. A connection from
  // 1 s to 9 s lasted 8 s and does not reset the series (400 becomes 800), while one from 1 s to
  // 11 s lasted 10 s and brings back 100. The kFail steps leave their time empty, as Next() takes
  // none.
  const Case cases[] = {
      {"FailedAttemptsDoubleUpToTheMaximum",
       {{S::kConnect, milliseconds(0), {}},
        {S::kHangUp, seconds(60), milliseconds(100)},
        {S::kFail, {}, milliseconds(200)},
        {S::kFail, {}, milliseconds(400)},
        {S::kFail, {}, milliseconds(800)},
        {S::kFail, {}, milliseconds(1600)},
        {S::kFail, {}, milliseconds(3200)},
        {S::kFail, {}, milliseconds(5000)},
        {S::kFail, {}, milliseconds(5000)}}},
      {"ConnectionsThatEndAtOnceKeepSlowingDown",
       {{S::kConnect, milliseconds(0), {}},
        {S::kHangUp, milliseconds(50), milliseconds(100)},
        {S::kConnect, milliseconds(200), {}},
        {S::kHangUp, milliseconds(250), milliseconds(200)},
        {S::kConnect, milliseconds(500), {}},
        {S::kHangUp, milliseconds(550), milliseconds(400)},
        {S::kConnect, seconds(1), {}},
        {S::kHangUp, seconds(9), milliseconds(800)}}},
      {"AConnectionThatLastedStartsAgainFromTheFirstDelay",
       {{S::kConnect, milliseconds(0), {}},
        {S::kHangUp, milliseconds(10), milliseconds(100)},
        {S::kFail, {}, milliseconds(200)},
        {S::kFail, {}, milliseconds(400)},
        {S::kConnect, seconds(1), {}},
        {S::kHangUp, seconds(11), milliseconds(100)},
        {S::kFail, {}, milliseconds(200)}}},
      {"TheFirstOpeningCountsAsAConnection",
       {{S::kConnect, milliseconds(0), {}},
        {S::kHangUp, milliseconds(9999), milliseconds(100)},
        {S::kConnect, milliseconds(10000), {}},
        {S::kHangUp, milliseconds(10001), milliseconds(200)}}},
  };
  for (const Case& c : cases) {
    // A new object for each case, so no delay carries over from the one before.
    Backoff backoff;
    const Backoff::Clock::time_point start{seconds(1000)};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.kind) {
        case Step::kConnect:
          // Gives no delay to check; its effect shows at the next hang-up, which measures from
          // this time.
          backoff.Connected(start + step.at);
          break;
        case Step::kHangUp:
          EXPECT_EQ(backoff.HungUp(start + step.at), step.expected) << c.name << " step " << i;
          break;
        case Step::kFail:
          EXPECT_EQ(backoff.Next(), step.expected) << c.name << " step " << i;
          break;
      }
    }
  }
}

}  // namespace

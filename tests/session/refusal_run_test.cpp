// When a full write queue is said: once per run of refusals, the run ended only by the queue
// taking as many bytes as the smallest piece refused.
#include <gtest/gtest.h>
#include <session/refusal_run.h>

#include <vector>

namespace {

TEST(RefusalRun, IsSaidOnceAndEndsWhenAsMuchAsTheSmallestRefusalWasTaken) {
  struct Step {
    bool taken;
    std::size_t size;
    bool expected;  // refused: a run begins; taken: a run ends
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"RefusalsAfterTheFirstAreNotSaid",
       {{false, 10, true}, {false, 10, false}, {false, 1, false}}},
      {"SmallPiecesAddUpToTheSmallestRefused",
       {{false, 100, true},
        {false, 40, false},
        {true, 20, false},
        {true, 20, true},
        {false, 5, true}}},
      {"ARefusalBetweenStartsTheCountAgain",
       {{false, 30, true},
        {true, 20, false},
        {false, 30, false},
        {true, 20, false},
        {true, 10, true}}},
      {"TakenWithoutARunEndsNothing", {{true, 5, false}, {false, 1, true}, {true, 1, true}}},
      {"AnEmptyPieceRefusedStillCounts", {{false, 0, true}, {true, 1, true}}},
  };
  for (const Case& c : cases) {
    session::RefusalRun run;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(s.taken ? run.Taken(s.size) : run.Refused(s.size), s.expected)
          << c.name << " step " << i;
    }
  }
  session::RefusalRun run;
  run.Refused(5);
  run.Reset();
  EXPECT_FALSE(run.InRun()) << "a new opening's queue is empty";
  EXPECT_TRUE(run.Refused(5));
}

}  // namespace

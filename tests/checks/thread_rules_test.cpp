// The thread roles, each broken on purpose in a child process and seen caught: an object's
// owner thread (the one that made it, or the one Bind moved it to), and a role the first
// thread to play it keeps. A thread that ended leaves its number behind: the next thread the
// system makes, which gets the ended one's std::thread::id, is still a stranger.
#include <checks/check.h>
#include <checks/first_caller.h>
#include <checks/owner_thread.h>
#include <checks/testing.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

void OnAnotherThread(const std::function<void()>& action) {
  std::thread(action).join();
}

// An object with one member for its owner thread and one for its single worker.
class Tally {
 public:
  void Add() { COMUNICACAO_CHECK(owner_.IsCurrent(), "Tally: Add runs on its owner thread"); }
  void Count() {
    COMUNICACAO_CHECK(!owner_.IsCurrent() && worker_.IsCurrent(),
                      "Tally: Count runs on its one worker thread");
  }
  void Bind() { owner_.Bind(); }

 private:
  checks::OwnerThread owner_;
  checks::FirstCaller worker_;
};

class ThreadRules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!checks::kEnabled) GTEST_SKIP() << "built without checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

struct Breach {
  const char* name;
  std::function<void()> statement;
  const char* rule;
  friend void PrintTo(const Breach& b, std::ostream* os) { *os << b.name; }
};

class ThreadRuleBroken : public ThreadRules, public ::testing::WithParamInterface<Breach> {};

TEST_P(ThreadRuleBroken, IsCaught) {
  // EXPECT_RULE_CAUGHT with a rule that is not a literal.
  EXPECT_DEATH(
      {
        ::checks::testing::SetFailureAborts(true);
        GetParam().statement();
      },
      std::string("Check failed: ") + GetParam().rule);
}

constexpr char kOwner[] = "Tally: Add runs on its owner thread";
constexpr char kWorker[] = "Tally: Count runs on its one worker thread";

INSTANTIATE_TEST_SUITE_P(
    Breaches, ThreadRuleBroken,
    ::testing::Values(Breach{"OwnerMemberOnAnotherThread",
                             [] {
                               Tally tally;
                               OnAnotherThread([&] { tally.Add(); });
                             },
                             kOwner},
                      Breach{"OwnerMemberOnTheThreadBoundAway",
                             [] {
                               Tally tally;
                               OnAnotherThread([&] {
                                 tally.Bind();
                                 tally.Add();  // the new owner may
                               });
                               tally.Add();
                             },
                             kOwner},
                      Breach{"OwnerMemberOnTheNextThreadAfterTheOwnerEnded",
                             [] {
                               std::unique_ptr<Tally> tally;
                               OnAnotherThread([&] { tally = std::make_unique<Tally>(); });
                               OnAnotherThread([&] { tally->Add(); });
                             },
                             kOwner},
                      Breach{"WorkerMemberOnTheOwnerThread", [] { Tally().Count(); }, kWorker},
                      Breach{"WorkerMemberOnASecondWorker",
                             [] {
                               Tally tally;
                               OnAnotherThread([&] { tally.Count(); });
                               OnAnotherThread([&] { tally.Count(); });
                             },
                             kWorker}),
    [](const auto& info) { return std::string(info.param.name); });

// The breaches above would be caught as well if a rightful call failed: these must pass.
TEST_F(ThreadRules, EachRoleOnItsOwnThreadPasses) {
  ::checks::testing::SetFailureAborts(true);
  Tally tally;
  tally.Add();
  OnAnotherThread([&] {
    for (int i = 0; i < 3; ++i) tally.Count();
  });
  tally.Add();
  OnAnotherThread([&] {
    tally.Bind();
    tally.Add();
  });
}

}  // namespace

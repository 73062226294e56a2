// The checked mutex: it knows its holder through every way a lock is taken and given back
// (lock, try_lock, a condition variable's wait), for either kind of contention; and the two
// rules it serves, broken on purpose in a child process, are caught: a member that needs the
// lock held, and one that must run without it.
#include <checks/check.h>
#include <checks/checked_mutex.h>
#include <checks/testing.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/rule_caught.h"

namespace {

using checks::CheckedMutex;

// A counter whose rules name the lock: AddLocked needs it held, Report must run without it
// (it stands for a member that calls out, or takes the lock itself).
class Counter {
 public:
  explicit Counter(CheckedMutex::OnContention contention) : lock_(contention) {}
  CheckedMutex& Lock() { return lock_; }
  void AddLocked() {
    COMUNICACAO_CHECK(lock_.HeldByCaller(), "Counter: a .Locked member runs with lock_ held");
    ++count_;
  }
  int Report() {
    COMUNICACAO_CHECK(!lock_.HeldByCaller(), "Counter: Report runs without lock_ held");
    std::lock_guard hold(lock_);
    return count_;
  }

 private:
  CheckedMutex lock_;
  int count_ = 0;
};

class CheckedMutexKinds : public ::testing::TestWithParam<CheckedMutex::OnContention> {
 protected:
  void SetUp() override {
    if (!checks::kEnabled) GTEST_SKIP() << "built without checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_P(CheckedMutexKinds, KnowsItsHolderAndExcludesTheOthers) {
  ::checks::testing::SetFailureAborts(true);
  Counter counter(GetParam());
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (i % 2 == 0) {
          std::lock_guard hold(counter.Lock());
          counter.AddLocked();
        } else {
          std::unique_lock hold(counter.Lock(), std::defer_lock);
          while (!hold.try_lock()) std::this_thread::yield();
          counter.AddLocked();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter.Report(), kThreads * kRounds);
}

TEST_P(CheckedMutexKinds, AWaitGivesTheLockBackAndTakesItAgain) {
  ::checks::testing::SetFailureAborts(true);
  CheckedMutex lock(GetParam());
  std::condition_variable_any changed;
  bool waiting = false;
  bool woken = false;
  bool heldAfterWait = false;
  std::thread waiter([&] {
    std::unique_lock hold(lock);
    waiting = true;
    changed.notify_all();
    changed.wait(hold, [&] { return woken; });
    heldAfterWait = lock.HeldByCaller();
  });
  {
    std::unique_lock hold(lock);
    // Back with the lock after `waiting`: the waiter gave it up inside its own wait.
    changed.wait(hold, [&] { return waiting; });
    EXPECT_TRUE(lock.HeldByCaller());
    woken = true;
  }
  changed.notify_all();
  waiter.join();
  EXPECT_TRUE(heldAfterWait);
  EXPECT_FALSE(lock.HeldByCaller());
}

TEST_P(CheckedMutexKinds, ItsRulesBrokenAreCaught) {
  EXPECT_RULE_CAUGHT(Counter(GetParam()).AddLocked(),
                     "Counter: a .Locked member runs with lock_ held");
  EXPECT_RULE_CAUGHT(
      {
        Counter counter(GetParam());
        std::mutex gate;
        std::condition_variable changed;
        bool held = false;
        bool done = false;
        // Held by another thread is not held by the caller.
        std::thread holder([&] {
          std::lock_guard hold(counter.Lock());
          std::unique_lock wait(gate);
          held = true;
          changed.notify_all();
          changed.wait(wait, [&] { return done; });
        });
        {
          std::unique_lock wait(gate);
          changed.wait(wait, [&] { return held; });
        }
        counter.AddLocked();
        {
          std::lock_guard wait(gate);
          done = true;
        }
        changed.notify_all();
        holder.join();
      },
      "Counter: a .Locked member runs with lock_ held");
  EXPECT_RULE_CAUGHT(
      {
        Counter counter(GetParam());
        std::lock_guard hold(counter.Lock());
        counter.Report();
      },
      "Counter: Report runs without lock_ held");
}

INSTANTIATE_TEST_SUITE_P(Kinds, CheckedMutexKinds,
                         ::testing::Values(CheckedMutex::OnContention::Sleep,
                                           CheckedMutex::OnContention::SpinThenSleep),
                         [](const auto& info) {
                           return info.param == CheckedMutex::OnContention::Sleep
                                      ? std::string("Sleep")
                                      : std::string("SpinThenSleep");
                         });

}  // namespace

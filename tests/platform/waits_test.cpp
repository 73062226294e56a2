// Waits on handles: which index wins, time-outs, failures, and handles closed mid-wait.
#include <gtest/gtest.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "thread_helpers.h"

namespace {

using test::Event;

constexpr int kEvents = 5;

struct EventSet {
  std::array<std::unique_ptr<Event>, kEvents> events;
  std::array<HANDLE, kEvents> handles;
  EventSet() {
    for (int i = 0; i < kEvents; ++i) {
      events[i] = std::make_unique<Event>();
      handles[i] = events[i]->get();
    }
  }
};

// Whatever order the events were signalled in, the lowest signalled index is reported; taking
// the winners away one by one walks up the indexes.
TEST(WaitOrder, LowestSignalledIndexWinsInEveryPermutation) {
  EventSet set;
  std::array<int, kEvents> order;
  std::iota(order.begin(), order.end(), 0);
  do {
    for (int index : order) set.events[index]->Set();
    for (int expected = 0; expected < kEvents; ++expected) {
      ASSERT_EQ(WaitForMultipleObjects(kEvents, set.handles.data(), FALSE, 0),
                WAIT_OBJECT_0 + static_cast<DWORD>(expected));
      set.events[expected]->Reset();
    }
    ASSERT_EQ(WaitForMultipleObjects(kEvents, set.handles.data(), FALSE, 0), WAIT_TIMEOUT);
  } while (std::next_permutation(order.begin(), order.end()));
}

// The same rule through the wait that also watches the queue: every handle beats input.
TEST(WaitOrder, HandlesWinOverQueuedInputInEveryPermutation) {
  EventSet set;
  PostQuitMessage(0);  // input waiting in the queue the whole time
  std::array<int, kEvents> order;
  std::iota(order.begin(), order.end(), 0);
  do {
    for (int index : order) set.events[index]->Set();
    for (int expected = 0; expected < kEvents; ++expected) {
      ASSERT_EQ(MsgWaitForMultipleObjects(kEvents, set.handles.data(), FALSE, 0, QS_ALLINPUT),
                WAIT_OBJECT_0 + static_cast<DWORD>(expected));
      set.events[expected]->Reset();
    }
    ASSERT_EQ(MsgWaitForMultipleObjects(kEvents, set.handles.data(), FALSE, 0, QS_ALLINPUT),
              static_cast<DWORD>(kEvents));
  } while (std::next_permutation(order.begin(), order.end()));
  MSG message;
  EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST(Wait, AutoResetEventReleasesOneWaitOnly) {
  Event automatic(/*signalled=*/true, /*manualReset=*/false);
  Event manual(/*signalled=*/true);
  HANDLE both[] = {automatic.get(), manual.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
}

// Several threads asleep on one auto-reset event: every signal releases exactly one of them,
// however they race for it, and each goes back to sleep for the next.
TEST(Wait, AutoResetEventWakesExactlyOneOfSeveralSleepers) {
  constexpr int kWaiters = 3;
  constexpr int kSignals = 300;
  Event automatic(/*signalled=*/false, /*manualReset=*/false);
  Event tookOne(/*signalled=*/false, /*manualReset=*/false);
  Event stop;
  std::atomic<int> taken{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      HANDLE handles[] = {automatic.get(), stop.get()};
      for (;;) {
        DWORD result = WaitForMultipleObjects(2, handles, FALSE, 10000);
        if (result != WAIT_OBJECT_0) {
          if (result != WAIT_OBJECT_0 + 1) ++failed;
          return;
        }
        ++taken;
        tookOne.Set();
      }
    });
  }
  for (int i = 0; i < kSignals; ++i) {
    ASSERT_TRUE(platform::testing::WaitUntilWaitedOn(automatic.get(), 10000));
    automatic.Set();
    ASSERT_TRUE(tookOne.Wait()) << "signal " << i << " woke nobody";
  }
  stop.Set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(taken.load(), kSignals);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
}

// One handle named twice in a sleeping wait: the first slot reports it, it is taken once, and
// the wait leaves no registration behind for a later signal to touch.
TEST(Wait, TheSameHandleTwiceIsTakenOnceAndLeavesNoTrace) {
  Event automatic(/*signalled=*/false, /*manualReset=*/false);
  DWORD result = 0;
  std::thread waiter([&] {
    HANDLE twice[] = {automatic.get(), automatic.get()};
    result = WaitForMultipleObjects(2, twice, FALSE, 10000);
  });
  ASSERT_TRUE(platform::testing::WaitUntilWaitedOn(automatic.get(), 10000));
  automatic.Set();
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
  EXPECT_FALSE(platform::testing::WaitUntilWaitedOn(automatic.get(), 0));
  automatic.Set();  // would reach a wait that is gone, if one were still registered
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
}

TEST(Wait, TimeOutsZeroFiniteAndInfinite) {
  Event event;
  using Clock = std::chrono::steady_clock;

  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);

  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event.get(), 30), WAIT_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));  // never early

  std::thread setter([&] { event.Set(); });
  EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST(Wait, FailsOnBadArguments) {
  Event event;
  HANDLE forged = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xDEAD0));
  struct Case {
    const char* what;
    std::vector<HANDLE> handles;
    BOOL waitAll;
    DWORD error;
  };
  const Case cases[] = {
      {"unknown handle", {forged}, FALSE, ERROR_INVALID_HANDLE},
      {"unknown among good ones", {event.get(), forged}, FALSE, ERROR_INVALID_HANDLE},
      {"null handle", {nullptr}, FALSE, ERROR_INVALID_HANDLE},
      {"no handles", {}, FALSE, ERROR_INVALID_PARAMETER},
      {"wait for all", {event.get()}, TRUE, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(),
                                     c.waitAll, 0),
              WAIT_FAILED)
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // A closed handle is as unknown as a forged one.
  HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(closed));
}

// Closing a handle that another thread is waiting on must not disturb that wait (nor free the
// object under it): the waiter goes on until another of its handles is signalled.
TEST(Wait, HandleClosedWhileAnotherThreadWaitsOnIt) {
  HANDLE doomed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Event release;
  DWORD result = 0;
  std::thread waiter([&] {
    HANDLE handles[] = {doomed, release.get()};
    result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  });
  ASSERT_TRUE(platform::testing::WaitUntilWaitedOn(doomed, 10000));
  EXPECT_TRUE(CloseHandle(doomed));
  release.Set();
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
}

TEST(Wait, InjectedFaultsDecideTheResult) {
  using namespace platform::testing;
  Event signalled(true);
  HANDLE handle = signalled.get();

  InjectFault({.kind = FaultKind::Wait, .error = ERROR_ACCESS_DENIED});
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);  // fired once only

  InjectFault({.kind = FaultKind::Wait, .waitResult = 77});
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, FALSE, 0, QS_ALLINPUT), 77u);

  // Only waits on the chosen thread fail.
  Event mine;
  const DWORD me = GetCurrentThreadId();
  InjectFault({.kind = FaultKind::Wait, .times = -1, .onThread = [me] {
                 return GetCurrentThreadId() == me;
               }});
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(handle, 0); }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
  EXPECT_EQ(FaultsFired(), 3);
}

}  // namespace

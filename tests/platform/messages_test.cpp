// Message queues and hidden windows: when queues exist, order, the wait on input, windows and
// their end, the wake-up descriptor, and injected post failures.
#include <gtest/gtest.h>
#include <platform/message_pump.h>
#include <platform/testing.h>
#include <platform/thread_queue.h>
#include <platform/vcl.h>
#include <platform/winapi.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "thread_helpers.h"

namespace {

using test::Event;
using test::FunctionThread;

// Empties the calling thread's queue so one test's leftovers cannot reach the next.
void DrainQueue() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override { DrainQueue(); }
  void TearDown() override { DrainQueue(); }
};

TEST_F(Messages, PostToThreadBeforeItsQueueExistsAndAfterItEnded) {
  Event started;
  Event makeQueue;
  Event queueMade;
  Event release;
  FunctionThread thread([&] {
    started.Set();
    makeQueue.Wait();
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the first use of messaging
    queueMade.Set();
    release.Wait();
  });
  EXPECT_FALSE(PostThreadMessageA(thread.ThreadID(), WM_USER, 0, 0));  // not even started
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  thread.Start();
  ASSERT_TRUE(started.Wait());
  EXPECT_FALSE(PostThreadMessageA(thread.ThreadID(), WM_USER, 0, 0));  // running, no queue
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  makeQueue.Set();
  ASSERT_TRUE(queueMade.Wait());
  EXPECT_TRUE(PostThreadMessageA(thread.ThreadID(), WM_USER, 0, 0));
  release.Set();
  thread.WaitFor();
  EXPECT_FALSE(PostThreadMessageA(thread.ThreadID(), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(Messages, PlainThreadLosesItsQueueWhenItEnds) {
  const auto queuesBefore = platform::testing::LiveMessageQueues();
  DWORD id = 0;
  std::thread([&] {
    id = GetCurrentThreadId();
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    PostThreadMessageA(id, WM_USER, 0, 0);  // left in the queue: dropped with it
  }).join();
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_EQ(platform::testing::LiveMessageQueues(), queuesBefore);
}

TEST_F(Messages, UnknownThreadIdIsRefused) {
  EXPECT_FALSE(PostThreadMessageA(0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(PostThreadMessageA(0xFFFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(Messages, PeekKeepsOrAndRemovesInPostingOrder) {
  const DWORD me = GetCurrentThreadId();
  for (WPARAM i = 0; i < 3; ++i) ASSERT_TRUE(PostThreadMessageA(me, WM_USER + 5, i, -LPARAM(i)));
  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.wParam, 0u);
  for (WPARAM i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.hwnd, nullptr);
    EXPECT_EQ(message.message, WM_USER + 5);
    EXPECT_EQ(message.wParam, i);
    EXPECT_EQ(message.lParam, -LPARAM(i));
  }
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Messages, PeekForOneWindowTakesOnlyItsMessagesInOrder) {
  HWND mine = AllocateHWnd([](TMessage&) {});
  HWND other = AllocateHWnd([](TMessage&) {});
  ASSERT_TRUE(PostMessageA(other, WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageA(mine, WM_USER, 2, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 3, 0));
  ASSERT_TRUE(PostMessageA(mine, WM_USER, 4, 0));
  MSG message{};
  std::vector<WPARAM> taken;
  while (PeekMessageA(&message, mine, 0, 0, PM_REMOVE)) {
    EXPECT_EQ(message.hwnd, mine);
    taken.push_back(message.wParam);
  }
  EXPECT_EQ(taken, (std::vector<WPARAM>{2, 4}));
  std::vector<WPARAM> rest;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) rest.push_back(message.wParam);
  EXPECT_EQ(rest, (std::vector<WPARAM>{1, 3}));
  DeallocateHWnd(mine);
  DeallocateHWnd(other);
}

TEST_F(Messages, SealedQueueRefusesPostsButKeepsWhatItHolds) {
  Event queueMade;
  Event seal;
  Event sealed;
  Event checked;
  std::vector<WPARAM> kept;
  FunctionThread thread([&] {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    queueMade.Set();
    seal.Wait();
    platform::SealThreadMessageQueue();
    sealed.Set();
    checked.Wait();
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) kept.push_back(message.wParam);
  });
  thread.Start();
  ASSERT_TRUE(queueMade.Wait());
  ASSERT_TRUE(PostThreadMessageA(thread.ThreadID(), WM_USER, 7, 0));
  seal.Set();
  ASSERT_TRUE(sealed.Wait());
  EXPECT_FALSE(PostThreadMessageA(thread.ThreadID(), WM_USER, 8, 0));  // thread still running
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  checked.Set();
  thread.WaitFor();
  EXPECT_EQ(kept, (std::vector<WPARAM>{7}));
}

TEST_F(Messages, UnsupportedFiltersAreRefused) {
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(GetMessageA(&message, nullptr, 1, 2), -1);
  EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Several threads post to one consumer at once: each sender's messages arrive in its order,
// and none is lost.
TEST_F(Messages, OrderKeptPerSenderAcrossThreads) {
  constexpr int kSenders = 4;
  constexpr WPARAM kEach = 2000;
  Event ready;
  std::vector<WPARAM> next(kSenders, 0);
  bool inOrder = true;
  FunctionThread consumer([&] {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    ready.Set();
    for (WPARAM got = 0; got < kSenders * kEach; ++got) {
      if (GetMessageA(&message, nullptr, 0, 0) <= 0) return;
      auto sender = static_cast<std::size_t>(message.lParam);
      if (message.wParam != next[sender]++) inOrder = false;
    }
  });
  consumer.Start();
  ASSERT_TRUE(ready.Wait());
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (WPARAM i = 0; i < kEach; ++i) PostThreadMessageA(consumer.ThreadID(), WM_USER, i, s);
    });
  }
  for (auto& sender : senders) sender.join();
  consumer.WaitFor();
  EXPECT_TRUE(inOrder);
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kEach) << "sender " << s;
}

TEST_F(Messages, GetMessageBlocksUntilPostAndReportsQuit) {
  Event ready;
  std::vector<UINT> seen;
  int exitCode = 0;
  FunctionThread receiver([&] {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    ready.Set();
    while (GetMessageA(&message, nullptr, 0, 0) > 0) seen.push_back(message.message);
    exitCode = static_cast<int>(message.wParam);
  });
  receiver.Start();
  ASSERT_TRUE(ready.Wait());
  PostThreadMessageA(receiver.ThreadID(), WM_USER, 0, 0);
  PostThreadMessageA(receiver.ThreadID(), WM_QUIT, 3, 0);
  receiver.WaitFor();
  EXPECT_EQ(seen, std::vector<UINT>{WM_USER});
  EXPECT_EQ(exitCode, 3);
}

// The wait on handles or input: index `count` means the queue holds a message; it can wake a
// thread blocked with an infinite time-out.
TEST_F(Messages, MsgWaitReportsInputAtIndexCount) {
  Event closeEvent;
  HANDLE handles[] = {closeEvent.get()};
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  PostQuitMessage(0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), 1u);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), 0u);
  DrainQueue();

  Event ready;
  DWORD woken = 0;
  FunctionThread waiter([&] {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    ready.Set();
    woken = MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT);
  });
  waiter.Start();
  ASSERT_TRUE(ready.Wait());
  PostThreadMessageA(waiter.ThreadID(), WM_USER, 0, 0);
  waiter.WaitFor();
  EXPECT_EQ(woken, 1u);
}

// Many threads post while the owner sleeps in the wait on a handle or input: every post is
// seen, in each sender's order, and no wait runs into its (generous) time-out.
TEST_F(Messages, MsgWaitSeesEveryPostFromManyThreads) {
  constexpr int kSenders = 6;
  constexpr WPARAM kEach = 2000;
  Event never;
  Event ready;
  std::vector<WPARAM> next(kSenders, 0);
  bool inOrder = true;
  int timedOut = 0;
  FunctionThread owner([&] {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    ready.Set();
    HANDLE handles[] = {never.get()};
    for (WPARAM got = 0; got < kSenders * kEach;) {
      if (MsgWaitForMultipleObjects(1, handles, FALSE, 10000, QS_ALLINPUT) != WAIT_OBJECT_0 + 1) {
        ++timedOut;
        return;
      }
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        auto sender = static_cast<std::size_t>(message.lParam);
        if (message.wParam != next[sender]++) inOrder = false;
        ++got;
      }
    }
  });
  owner.Start();
  ASSERT_TRUE(ready.Wait());
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (WPARAM i = 0; i < kEach; ++i) {
        PostThreadMessageA(owner.ThreadID(), WM_USER, i, s);
        if (i % 16 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& sender : senders) sender.join();
  owner.WaitFor();
  EXPECT_EQ(timedOut, 0);
  EXPECT_TRUE(inOrder);
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kEach) << "sender " << s;
}

TEST_F(Messages, MsgWaitRefusesWhatItCannotDo) {
  Event event;
  HANDLE handles[] = {event.get()};
  HANDLE forged = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xBAD0));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, 0x01), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &forged, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles, FALSE, 0, QS_ALLINPUT),
            WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Messages, WindowDispatchCallsMethodOnOwnerThread) {
  std::vector<TMessage> received;
  HWND window = AllocateHWnd([&](TMessage& m) {
    received.push_back(m);
    m.Result = 42;
  });
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 7, 8));
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, window);
  EXPECT_FALSE(TranslateMessage(&message));
  EXPECT_EQ(DispatchMessageA(&message), 42);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Msg, WM_USER + 1);
  EXPECT_EQ(received[0].WParam, 7u);
  EXPECT_EQ(received[0].LParam, 8);
  EXPECT_EQ(received[0].Result, 0);  // the result starts at 0

  // Another thread may post to the window but not run its procedure.
  LRESULT foreign = -1;
  std::thread([&] {
    EXPECT_TRUE(PostMessageA(window, WM_USER + 2, 0, 0));
    foreign = DispatchMessageA(&message);
  }).join();
  EXPECT_EQ(foreign, 0);
  EXPECT_EQ(received.size(), 1u);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER + 2);

  MSG threadMessage{nullptr, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&threadMessage), 0);  // no window: ignored
  DeallocateHWnd(window);
}

TEST_F(Messages, DestroyedWindowRefusesPostsDropsQueuedMessagesAndIsNeverReused) {
  const auto windowsBefore = platform::testing::LiveWindows();
  int calls = 0;
  HWND doomed = AllocateHWnd([&](TMessage&) { ++calls; });
  HWND survivor = AllocateHWnd([&](TMessage&) { ++calls; });
  EXPECT_EQ(platform::testing::LiveWindows(), windowsBefore + 2);
  ASSERT_TRUE(PostMessageA(doomed, WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageA(survivor, WM_USER, 2, 0));
  ASSERT_TRUE(PostMessageA(doomed, WM_USER, 3, 0));

  DeallocateHWnd(doomed);
  EXPECT_FALSE(IsWindow(doomed));
  EXPECT_FALSE(PostMessageA(doomed, WM_USER, 4, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, survivor);
  EXPECT_EQ(message.wParam, 2u);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));

  HWND next = AllocateHWnd([](TMessage&) {});
  EXPECT_NE(next, doomed);
  EXPECT_FALSE(IsWindow(doomed));
  DeallocateHWnd(next);
  DeallocateHWnd(survivor);
  DeallocateHWnd(survivor);  // twice, or an unknown window: nothing happens
  EXPECT_EQ(platform::testing::LiveWindows(), windowsBefore);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(AllocateHWnd(TWndMethod{}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Messages, ExceptionFromWindowMethodLeavesDispatch) {
  HWND window = AllocateHWnd([](TMessage&) { throw std::runtime_error("handler failed"); });
  PostMessageA(window, WM_USER, 0, 0);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_THROW(DispatchMessageA(&message), std::runtime_error);
  DeallocateHWnd(window);
}

TEST_F(Messages, WindowMayDestroyItselfWhileDispatching) {
  HWND window = nullptr;
  int calls = 0;
  window = AllocateHWnd([&](TMessage&) {
    ++calls;
    DeallocateHWnd(window);
  });
  PostMessageA(window, WM_USER, 0, 0);
  PostMessageA(window, WM_USER, 1, 0);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&message);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));  // the second was dropped
}

// What a window's method holds ends when the window goes, and may itself post and destroy
// windows then (the registry's lock is no longer held).
TEST_F(Messages, AMethodsCapturesMayUseWindowsWhenTheyEnd) {
  HWND other = AllocateHWnd([](TMessage&) {});
  struct OnEnd {
    HWND window;
    ~OnEnd() {
      PostMessageA(window, WM_USER, 7, 0);
      DeallocateHWnd(window);
    }
  };
  std::shared_ptr<OnEnd> held(new OnEnd{other});
  HWND window = AllocateHWnd([held](TMessage&) {});
  held.reset();
  DeallocateHWnd(window);  // the last owner of `held`
  EXPECT_FALSE(IsWindow(other));
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));  // dropped with its window
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// The descriptor is readable whenever a message waits; taking the last one leaves it readable
// (the thread is awake and will look again), and only a look that finds nothing drains it.
TEST_F(Messages, WakeFdIsReadableWhileMessagesWaitAndDrainedByALookThatFindsNone) {
  const int fd = platform::MessageQueueWakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::MessageQueueWakeFd(), fd);
  EXPECT_FALSE(Readable(fd));

  HWND window = AllocateHWnd([](TMessage&) {});
  std::thread([&] {
    PostMessageA(window, WM_USER, 0, 0);
    PostThreadMessageA(0, WM_USER, 0, 0);  // refused: changes nothing
  }).join();
  EXPECT_TRUE(Readable(fd));
  PostQuitMessage(1);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(Readable(fd));
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(Readable(fd));  // the quit message still waits
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(Readable(fd));  // empty, but nobody has looked and found nothing yet
  // A look for one window that finds none of its messages does not drain while others wait.
  PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
  EXPECT_FALSE(PeekMessageA(&message, window, 0, 0, PM_REMOVE));
  EXPECT_TRUE(Readable(fd));
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(Readable(fd));

  // A post after that look makes it readable again; so does one while it is still readable.
  std::thread([&] { PostMessageA(window, WM_USER, 0, 0); }).join();
  EXPECT_TRUE(Readable(fd));
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  std::thread([&] { PostMessageA(window, WM_USER, 1, 0); }).join();
  EXPECT_TRUE(Readable(fd));
  Application->ProcessMessages();  // takes it, then finds nothing
  EXPECT_FALSE(Readable(fd));

  // Destroying a window that holds the only queued messages leaves at most one empty wake-up.
  PostMessageA(window, WM_USER, 0, 0);
  EXPECT_TRUE(Readable(fd));
  DeallocateHWnd(window);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(Readable(fd));
}

// The console program's loop: look until nothing is left, then sleep in poll() on the
// descriptor. Posts land at every point of that cycle, also between the empty look and the
// poll; each must end the sleep, and the hang guard says none was missed.
TEST_F(Messages, APostWhileTheOwnerGoesToSleepAlwaysWakesIt) {
  constexpr int kPosters = 3;
  constexpr WPARAM kEach = 3000;
  const int fd = platform::MessageQueueWakeFd();
  ASSERT_GE(fd, 0);
  const DWORD owner = GetCurrentThreadId();
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (WPARAM i = 0; i < kEach; ++i) {
        PostThreadMessageA(owner, WM_USER, i, p);
        if (i % 8 == 0) std::this_thread::yield();  // let the owner empty the queue and sleep
      }
    });
  }
  std::vector<WPARAM> next(kPosters, 0);
  bool inOrder = true;
  bool missedWakeUp = false;
  for (WPARAM got = 0; got < kPosters * kEach && !missedWakeUp;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      auto poster = static_cast<std::size_t>(message.lParam);
      if (message.wParam != next[poster]++) inOrder = false;
      ++got;
    }
    if (got == kPosters * kEach) break;
    pollfd p{fd, POLLIN, 0};
    missedWakeUp = ::poll(&p, 1, 10000) != 1;
  }
  for (auto& poster : posters) poster.join();
  EXPECT_FALSE(missedWakeUp);
  EXPECT_TRUE(inOrder);
}

// Posts from many threads while the window is destroyed: after DeallocateHWnd returns no
// message for it is queued and none is ever accepted, although posts were in flight.
TEST_F(Messages, AWindowDestroyedWhileOthersPostGetsNoLateMessage) {
  constexpr int kPosters = 4;
  HWND window = AllocateHWnd([](TMessage&) {});
  Event posting;
  std::atomic<bool> destroyed{false};
  std::atomic<int> acceptedAfter{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      posting.Set();
      for (;;) {
        const bool gone = destroyed.load();
        if (PostMessageA(window, WM_USER, 0, 0) && gone) ++acceptedAfter;
        if (gone) return;
      }
    });
  }
  ASSERT_TRUE(posting.Wait());
  MSG message;
  for (int taken = 0; taken < 200;) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ++taken;
  }
  DeallocateHWnd(window);
  destroyed.store(true);
  int late = 0;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.hwnd == window) ++late;
  }
  for (auto& poster : posters) poster.join();
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.hwnd == window) ++late;
  }
  EXPECT_EQ(late, 0);
  EXPECT_EQ(acceptedAfter.load(), 0);
}

TEST_F(Messages, WakeFdMadeLateReflectsMessagesAlreadyWaiting) {
  int fd = -1;
  bool readableAtOnce = false;
  std::thread([&] {
    PostQuitMessage(0);
    fd = platform::MessageQueueWakeFd();
    readableAtOnce = Readable(fd);
  }).join();
  EXPECT_TRUE(readableAtOnce);
}

TEST_F(Messages, InjectedPostFailures) {
  using namespace platform::testing;
  HWND window = AllocateHWnd([](TMessage&) {});
  const DWORD me = GetCurrentThreadId();

  InjectFault({.kind = FaultKind::PostMessage, .error = ERROR_NOT_ENOUGH_QUOTA});
  EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_TRUE(PostThreadMessageA(me, WM_USER, 0, 0));  // the other kind is not affected

  InjectFault({.kind = FaultKind::PostThreadMessage, .error = ERROR_ACCESS_DENIED, .skip = 1});
  EXPECT_TRUE(PostThreadMessageA(me, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessageA(me, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(PostMessageA(window, WM_USER, 0, 0));
  EXPECT_EQ(FaultsFired(), 2);

  int queued = 0;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ++queued;
  EXPECT_EQ(queued, 3);  // exactly the posts that succeeded
  DeallocateHWnd(window);
}

}  // namespace

// TThread: starting, ids, priorities, the handle's end signal, and destruction.
#include <gtest/gtest.h>
#include <platform/testing.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "thread_helpers.h"

namespace {

using test::Event;
using test::FunctionThread;

// Runs real threads through TThread and checks what the thread, handle and message calls report
// about them before, during and after the body. Several tests park the body on an event, look at
// the thread from outside, then release it and look again. The events and locals a body captures
// are declared before the thread object, so the destructor, which waits for a started body, runs
// while they still exist. That wait also ends when an ASSERT leaves a test early, because the
// bodies use the bounded Event::Wait.
TEST(ThreadIds, DistinctNonZeroAndStablePerThread) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  std::set<DWORD> ids{mine};
  for (int i = 0; i < 8; ++i) {
    DWORD id = 0;
    // Joining inside the loop ends each thread before the next begins, so the set also catches an
    // id that is reused after its owner has gone, not only a clash between live threads.
    std::thread([&] { id = GetCurrentThreadId(); }).join();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice";
  }
}

TEST(Thread, BodySeesItsOwnIdAndObject) {
  DWORD seenId = 0;
  TThread* seenSelf = nullptr;
  FunctionThread thread([&] {
    seenId = GetCurrentThreadId();
    seenSelf = TThread::Current();
  });
  // The thread is still suspended here, so the id must exist from construction on and not be
  // filled in by the body.
  EXPECT_NE(thread.ThreadID(), 0u);
  EXPECT_NE(thread.ThreadID(), GetCurrentThreadId());
  thread.Start();
  // The body writes plain variables; waiting for its end is what makes reading them below free of
  // a race.
  thread.WaitFor();
  EXPECT_EQ(seenId, thread.ThreadID());
  EXPECT_EQ(seenSelf, &thread);
  // The thread running the test was not made by a TThread, so it has no current object.
  EXPECT_EQ(TThread::Current(), nullptr);
}

// Like FunctionThread, waits in its own destructor because Run uses a member of this class, which
// is gone once the base destructor runs. The flag is public and set by the test, since a thread
// created running passes through no Start method. The counter is held by reference and must
// outlive the object.
class CountingThread : public TThread {
 public:
  CountingThread(bool suspended, std::atomic<int>& runs) : TThread(suspended), runs_(runs) {}
  ~CountingThread() override {
    if (started) WaitFor();
  }
  bool started = false;

 protected:
  void Run() override { runs_.fetch_add(1); }

 private:
  std::atomic<int>& runs_;
};

// Created running, the body starts once the object is complete, without Resume; created
// suspended it waits for Resume.
TEST(Thread, CreatedRunningStartsWithoutResume) {
  std::atomic<int> runs{0};
  auto running = TThread::Create<CountingThread>(false, runs);
  // Only tells the destructor to wait; the thread was already let go by Create.
  running->started = true;
  running->WaitFor();
  EXPECT_EQ(runs.load(), 1);
  running->Resume();  // harmless once started

  auto suspended = TThread::Create<CountingThread>(true, runs);
  // A zero time-out polls the handle: WAIT_TIMEOUT means the thread has not ended.
  EXPECT_EQ(WaitForSingleObject(suspended->Handle(), 0), WAIT_TIMEOUT);
  suspended->started = true;
  suspended->Resume();
  suspended->WaitFor();
  // The counter is shared with the first thread, so one run of each makes 2; a second run caused
  // by the extra Resume above would show up here as 3.
  EXPECT_EQ(runs.load(), 2);
}

TEST(Thread, NeverResumedBodyNeverRuns) {
  std::atomic<bool> ran{false};
  const auto handlesBefore = platform::testing::LiveHandles();
  {
    FunctionThread thread([&] { ran = true; });
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), 0), WAIT_TIMEOUT);
    // A suspended thread already owns one handle, which must be given back even though the body
    // never ran.
    EXPECT_EQ(platform::testing::LiveHandles(), handlesBefore + 1);
  }
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(platform::testing::LiveHandles(), handlesBefore);
}

// Freeing the object waits for a body that is still running.
TEST(Thread, DestructorWaitsForRunningBody) {
  Event inBody;
  Event release;
  std::atomic<bool> finished{false};
  // Declared outside the block so that it outlives the thread object and can be joined after the
  // destructor has returned.
  std::thread releaser;
  {
    FunctionThread thread([&] {
      inBody.Set();
      release.Wait();
      finished = true;
    });
    thread.Start();
    ASSERT_TRUE(inBody.Wait());
    // The release comes from another thread because this one goes straight on into the destructor.
    // Whether the signal lands before or during that wait, finished must be true after the block.
    releaser = std::thread([&] { release.Set(); });
  }
  EXPECT_TRUE(finished.load());
  releaser.join();
}

// The handle is signalled only at the very end: by then the thread's queue and windows are
// gone, so posting to it fails.
TEST(Thread, HandleSignalledOnceBodyQueueAndWindowsAreGone) {
  Event queueReady;
  Event release;
  HWND window = nullptr;
  const auto windowsBefore = platform::testing::LiveWindows();
  const auto queuesBefore = platform::testing::LiveMessageQueues();
  FunctionThread thread([&] {
    // Creating the window inside the body makes this thread its owner. The body never frees it, so
    // the checks after the end show that thread exit cleans it up.
    window = AllocateHWnd([](TMessage&) {});
    queueReady.Set();
    release.Wait();
  });
  thread.Start();
  ASSERT_TRUE(queueReady.Wait());
  EXPECT_EQ(WaitForSingleObject(thread.Handle(), 0), WAIT_TIMEOUT);
  // Both posts succeed while the body is parked, which shows that the refusals further down come
  // from the thread's end and not from a bad id or window.
  EXPECT_TRUE(PostThreadMessageA(thread.ThreadID(), WM_USER, 1, 2));
  EXPECT_TRUE(PostMessageA(window, WM_USER, 1, 2));
  EXPECT_EQ(platform::testing::LiveWindows(), windowsBefore + 1);

  release.Set();
  // Waits on the raw handle and not through WaitFor, so the signal itself is the only thing that
  // orders the checks below.
  ASSERT_EQ(WaitForSingleObject(thread.Handle(), 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(PostThreadMessageA(thread.ThreadID(), WM_USER, 1, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(PostMessageA(window, WM_USER, 1, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(platform::testing::LiveWindows(), windowsBefore);
  EXPECT_EQ(platform::testing::LiveMessageQueues(), queuesBefore);
}

TEST(Thread, ExceptionFromBodyEndsThreadAndIsReported) {
  platform::testing::DebugOutputCapture capture;
  FunctionThread thread([] { throw Exception("boom"); });
  thread.Start();
  // The handle must be signalled after a throw just as after a normal return, or anyone waiting on
  // the thread would hang.
  ASSERT_EQ(WaitForSingleObject(thread.Handle(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(capture.WaitFor(
      "Thread " + std::to_string(thread.ThreadID()) + " ended by an exception: boom", 10000));
}

TEST(Thread, PriorityIsKeptWhateverTheSystemAllows) {
  Event release;
  FunctionThread thread([&] { release.Wait(); });
  EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_NORMAL);
  thread.SetPriority(THREAD_PRIORITY_HIGHEST);  // before the start
  // Priority() and GetThreadPriority must agree whichever side made the change; the loop below
  // sets through the handle and reads through the object.
  EXPECT_EQ(GetThreadPriority(thread.Handle()), THREAD_PRIORITY_HIGHEST);
  thread.Start();
  for (int level : {THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_IDLE,
                    THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_BELOW_NORMAL}) {
    EXPECT_TRUE(SetThreadPriority(thread.Handle(), level));
    EXPECT_EQ(thread.Priority(), level);
  }
  EXPECT_FALSE(SetThreadPriority(thread.Handle(), 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The refused value leaves the last accepted one in place, which is the final entry of the loop.
  EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_BELOW_NORMAL);
  release.Set();
  thread.WaitFor();
  EXPECT_TRUE(SetThreadPriority(thread.Handle(), THREAD_PRIORITY_LOWEST));  // ended: kept only
  EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_LOWEST);
}

TEST(Thread, PriorityCallsRefuseOtherHandles) {
  Event event;
  // An event handle is valid but of the wrong kind, and gets the same error as the null handle
  // below.
  EXPECT_FALSE(SetThreadPriority(event.get(), THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Thread, InjectedCreationFailureThrowsAndLeaksNothing) {
  using namespace platform::testing;
  const auto handlesBefore = LiveHandles();
  // Armed after the handle count is taken and before the constructor, so the next thread creation
  // is the one that fails.
  InjectFault({.kind = FaultKind::CreateThread, .error = ERROR_NOT_ENOUGH_MEMORY});
  try {
    FunctionThread thread([] {});
    FAIL() << "no exception";
  } catch (const EThread& e) {
    EXPECT_EQ(e.Message, "Thread creation error: Cannot allocate memory");
  }
  // The error code must survive the throw and the unwinding. The message above carries the
  // system's wording, while this carries the Windows code.
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(LiveHandles(), handlesBefore);
  FunctionThread next([] {});  // the fault fired once
  EXPECT_NE(next.Handle(), nullptr);
}

TEST(Thread, TerminateOnlyRaisesTheFlag) {
  Event release;
  std::atomic<bool> sawFlag{false};
  FunctionThread thread([&] {
    release.Wait();
    sawFlag = TThread::Current()->Terminated();
  });
  thread.Start();
  EXPECT_FALSE(thread.Terminated());
  thread.Terminate();
  // The body is parked on release, so a time-out here proves that Terminate neither ended the
  // thread nor woke it.
  EXPECT_EQ(WaitForSingleObject(thread.Handle(), 0), WAIT_TIMEOUT);
  release.Set();
  thread.WaitFor();
  EXPECT_TRUE(sawFlag.load());
}

}  // namespace

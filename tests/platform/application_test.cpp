// The application object, the exception text shown to the user, and the component base.
#include <gtest/gtest.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "thread_helpers.h"

namespace {

using test::Event;
using test::FunctionThread;

void DrainQueue() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

std::string TextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// One throwing handler must not keep the others from running, and each exception is handed to
// the application's handling once, in order; the hook runs after the messages.
TEST(Application, ProcessMessagesSurvivesThrowingHandlers) {
  DrainQueue();
  TApplication app;
  std::vector<std::string> events;
  app.OnException = [&](std::exception_ptr e) { events.push_back("error " + TextOf(e)); };
  app.ProcessMessagesHook = [&] { events.push_back("hook"); };
  HWND window = AllocateHWnd([&](TMessage& m) {
    if (m.WParam % 2) throw Exception("odd " + std::to_string(m.WParam));
    events.push_back("even " + std::to_string(m.WParam));
  });
  for (WPARAM i = 0; i < 4; ++i) PostMessageA(window, WM_USER, i, 0);
  app.ProcessMessages();
  EXPECT_EQ(events,
            (std::vector<std::string>{"even 0", "error odd 1", "even 2", "error odd 3", "hook"}));
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  DeallocateHWnd(window);
}

// Messages posted while a batch runs, by its own handlers too, wait for the next call; a
// handler's nested call takes what it finds and the outer call then ends with nothing left.
TEST(Application, ProcessMessagesHandlesWhatWasQueuedWhenItBegan) {
  DrainQueue();
  TApplication app;
  std::vector<std::string> events;
  app.ProcessMessagesHook = [&] { events.push_back("hook"); };
  HWND window = nullptr;
  window = AllocateHWnd([&](TMessage& m) {
    const auto v = static_cast<int>(m.WParam);
    events.push_back("begin " + std::to_string(v));
    if (v == 0) PostMessageA(window, WM_USER, 10, 0);
    if (v == 21) {
      PostMessageA(window, WM_USER, 31, 0);
      app.ProcessMessages();  // nested: 22 and 31 are queued now
    }
    events.push_back("end " + std::to_string(v));
  });
  using Events = std::vector<std::string>;

  PostMessageA(window, WM_USER, 0, 0);
  PostMessageA(window, WM_USER, 1, 0);
  app.ProcessMessages();
  EXPECT_EQ(events, (Events{"begin 0", "end 0", "begin 1", "end 1", "hook"}));
  events.clear();
  app.ProcessMessages();
  EXPECT_EQ(events, (Events{"begin 10", "end 10", "hook"}));
  events.clear();

  for (WPARAM i = 20; i < 23; ++i) PostMessageA(window, WM_USER, i, 0);
  app.ProcessMessages();
  EXPECT_EQ(events, (Events{"begin 20", "end 20", "begin 21", "begin 22", "end 22", "begin 31",
                            "end 31", "hook", "end 21", "hook"}));
  events.clear();
  app.ProcessMessages();  // nothing queued: only the hook
  EXPECT_EQ(events, Events{"hook"});
  DeallocateHWnd(window);
}

// A thread posts without end, always a little ahead of the handling, so the queue is never
// empty when the next message is looked for. ProcessMessages still returns, again and again;
// once the poster stops, every message has been handled once, in order, the throwing ones
// included.
TEST(Application, ProcessMessagesReturnsWhileAThreadPostsWithoutEnd) {
  constexpr int kAhead = 64;  // how far the poster may run ahead of the handling
  constexpr int kReturns = 50;
  std::mutex lock;
  std::condition_variable changed;
  int posted = 0;   // guarded by lock
  int handled = 0;  // guarded by lock
  std::atomic<bool> stop{false};
  std::atomic<HWND> window{nullptr};
  std::vector<int> seen;
  std::vector<std::string> errors;
  Event windowMade;
  Event returnedEnough;
  Event stopped;

  FunctionThread userInterface([&] {
    TApplication app;
    app.OnException = [&](std::exception_ptr e) { errors.push_back(TextOf(e)); };
    window = AllocateHWnd([&](TMessage& m) {
      const auto v = static_cast<int>(m.WParam);
      seen.push_back(v);
      std::unique_lock guard(lock);
      ++handled;
      changed.notify_all();
      // The next one is queued before this one is done (unless the poster has stopped).
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return posted > v + 1 || stop; });
      guard.unlock();
      if (v % 100 == 7) throw Exception("failed " + std::to_string(v));
    });
    windowMade.Set();
    {
      // The flood is under way before the first call.
      std::unique_lock guard(lock);
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return posted >= kAhead; });
    }
    for (int i = 0; i < kReturns; ++i) app.ProcessMessages();
    returnedEnough.Set();
    ASSERT_TRUE(stopped.Wait());
    for (;;) {
      {
        std::lock_guard guard(lock);
        if (handled == posted) break;
      }
      app.ProcessMessages();
    }
    DeallocateHWnd(window);
  });
  std::thread poster([&] {
    ASSERT_TRUE(windowMade.Wait());
    for (int v = 0; !stop; ++v) {
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return posted - handled < kAhead || stop; });
      if (stop) break;
      ASSERT_TRUE(PostMessageA(window, WM_USER, v, 0));
      ++posted;
      changed.notify_all();
    }
  });
  userInterface.Start();
  const bool returned = returnedEnough.Wait();
  {
    std::lock_guard guard(lock);
    stop = true;
    changed.notify_all();
  }
  poster.join();
  stopped.Set();
  ASSERT_EQ(WaitForSingleObject(userInterface.Handle(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(returned) << "ProcessMessages did not return while messages kept coming";

  ASSERT_EQ(static_cast<int>(seen.size()), posted);
  for (int i = 0; i < posted; ++i) ASSERT_EQ(seen[i], i);
  std::vector<std::string> expectedErrors;
  for (int v = 7; v < posted; v += 100) expectedErrors.push_back("failed " + std::to_string(v));
  EXPECT_EQ(errors, expectedErrors);
  EXPECT_GT(posted, kReturns);
}

TEST(Application, HandleExceptionFallsBackToStderr) {
  TApplication app;
  testing::internal::CaptureStderr();
  app.HandleException(std::make_exception_ptr(EConvertError("'x' is not a valid integer value")));
  app.OnException = [](std::exception_ptr) { throw std::runtime_error("box failed"); };
  app.HandleException(std::make_exception_ptr(std::runtime_error("second")));
  app.HandleException(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "'x' is not a valid integer value.\nsecond.\n");
}

TEST(Application, RunEndsOnTerminateFromAnotherThread) {
  TApplication app;
  Event running;
  std::vector<WPARAM> dispatched;
  FunctionThread loop([&] {
    HWND window = AllocateHWnd([&](TMessage& m) {
      if (m.WParam == 2) running.Set();
      dispatched.push_back(m.WParam);
      if (m.WParam == 1) throw Exception("handled");  // the loop goes on
    });
    for (WPARAM i = 0; i < 3; ++i) PostMessageA(window, WM_USER, i, 0);
    app.OnException = [](std::exception_ptr) {};
    app.Run();
    DeallocateHWnd(window);
  });
  loop.Start();
  ASSERT_TRUE(running.Wait());
  app.Terminate();
  ASSERT_EQ(WaitForSingleObject(loop.Handle(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(app.Terminated());
  EXPECT_EQ(dispatched, (std::vector<WPARAM>{0, 1, 2}));
}

TEST(Application, RunEndsOnQuitAndAfterEarlyTerminate) {
  TApplication quitting;
  FunctionThread loop([&] {
    PostQuitMessage(0);
    quitting.Run();
  });
  loop.Start();
  ASSERT_EQ(WaitForSingleObject(loop.Handle(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(quitting.Terminated());

  TApplication early;
  early.Terminate();
  early.Run();  // returns at once
  EXPECT_TRUE(early.Terminated());
}

TEST(Application, ThreadsCanPostToTheInitializedUserInterfaceThread) {
  DWORD uiThread = 0;
  bool posted = false;
  std::thread([&] {
    uiThread = GetCurrentThreadId();
    Application->Initialize();
    std::thread([&] { posted = PostThreadMessageA(uiThread, WM_USER, 0, 0); }).join();
  }).join();
  EXPECT_TRUE(posted);
}

TEST(ExceptionMessageForDisplay, FullStopAfterCharactersAboveTheFullStop) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Erro ao abril a porta", "Erro ao abril a porta."},
      {"File handle is not a comm handle. ", "File handle is not a comm handle. "},
      {"", ""},
      {"Done.", "Done."},
      {"dash-", "dash-"},     // 0x2D
      {"slash/", "slash/."},  // 0x2F
      {"code 3", "code 3."},
      {"Comunicação", "Comunicação."},  // ends in a byte above 0x7F
      {"line\r\n", "line\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExceptionMessageForDisplay(c.text), c.shown) << c.text;
}

TEST(Component, InheritsDesignModeFromItsOwner) {
  TComponent root(nullptr);
  EXPECT_EQ(root.Owner(), nullptr);
  EXPECT_FALSE(root.Designing());
  TComponent child(&root);
  EXPECT_EQ(child.Owner(), &root);
  EXPECT_FALSE(child.Designing());
  root.SetDesigning(true);
  TComponent designed(&root);
  EXPECT_TRUE(designed.Designing());
}

}  // namespace

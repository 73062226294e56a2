// The application object, the exception text shown to the user, and the component base.
#include <gtest/gtest.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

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

// The platform's checked rules, each broken on purpose in a child process and seen caught:
// a thread object is driven by its owner thread, the wait machinery's *Locked members need
// their object's lock. And what a failed check does when it does not abort: one line to the
// debugger output for each check, however often it fails, and the program goes on.
#include <gtest/gtest.h>
#include <platform/checks.h>
#include <platform/testing.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "kernel_object.h"
#include "message_queue.h"
#include "support/rule_caught.h"

namespace {

class Idle : public TThread {
 public:
  Idle() : TThread(true) {}  // its body uses no member: TThread's destructor is enough

 protected:
  void Run() override {}
};

void OnAnotherThread(const std::function<void()>& action) {
  std::thread(action).join();
}

class PlatformRules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::checks::kEnabled) GTEST_SKIP() << "built without checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(PlatformRules, AThreadObjectDrivenFromAnotherThreadIsCaught) {
  EXPECT_RULE_CAUGHT(
      {
        Idle thread;
        OnAnotherThread([&] { thread.Resume(); });
      },
      "TThread: Resume runs on the owner thread");
  EXPECT_RULE_CAUGHT(
      {
        Idle thread;
        OnAnotherThread([&] { thread.SetPriority(THREAD_PRIORITY_NORMAL); });
      },
      "TThread: SetPriority runs on the owner thread");
  EXPECT_RULE_CAUGHT(
      {
        Idle thread;
        OnAnotherThread([&] { thread.Terminate(); });
      },
      "TThread: Terminate runs on the owner thread");
  EXPECT_RULE_CAUGHT(
      {
        auto thread = std::make_unique<Idle>();
        thread->Resume();
        thread->WaitFor();
        OnAnotherThread([&] { thread.reset(); });
      },
      "TThread: destroyed on the owner thread");
}

TEST_F(PlatformRules, TheWaitMachineryWithoutItsObjectsLockIsCaught) {
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto waitable = platform::detail::LookupHandleAs<platform::detail::Waitable>(event);
  ASSERT_NE(waitable, nullptr);
  EXPECT_RULE_CAUGHT(waitable->SetSignaledLocked(true),
                     "platform: a .Locked member runs with its object.s lock held");
  auto queue = platform::detail::CurrentThreadQueue();
  const MSG message{nullptr, WM_USER, 0, 0, 0, POINT{0, 0}};
  EXPECT_RULE_CAUGHT(queue->PushLocked(message),
                     "platform: a .Locked member runs with its object.s lock held");
  CloseHandle(event);
}

TEST_F(PlatformRules, WithoutAbortAFailedCheckIsLoggedOnceAndTheProgramGoesOn) {
  EXPECT_EXIT(
      {
        platform::testing::SetCheckFailureAborts(false);
        platform::testing::DebugOutputCapture capture;
        Idle thread;
        for (int i = 0; i < 3; ++i) {
          OnAnotherThread([&] { thread.SetPriority(THREAD_PRIORITY_NORMAL); });
        }
        int lines = 0;
        for (const std::string& text : capture.Texts()) {
          if (text.rfind("Check failed: TThread: SetPriority runs on the owner thread", 0) == 0) {
            ++lines;
          }
        }
        std::exit(lines == 1 ? 0 : 10 + lines);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

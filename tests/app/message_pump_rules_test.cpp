// The window's bridge to the platform's message queue runs on the thread that made it (the
// user-interface thread, whose queue it serves and in whose loop its notifier lives): driven
// from another thread, in a child process, it is caught.
#include <checks/check.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "pump/qt_message_pump.h"
#include "support/rule_caught.h"

namespace {

void OnAnotherThread(const std::function<void()>& action) {
  std::thread(action).join();
}

TEST(MessagePumpRules, ThePumpDrivenFromAnotherThreadIsCaught) {
  if (!checks::kEnabled) GTEST_SKIP() << "built without checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A pump of the test's own beside the suite's (the child dies before the two could meet).
  EXPECT_RULE_CAUGHT(
      {
        auto pump = std::make_unique<QtMessagePump>();
        OnAnotherThread([&] { pump->DispatchWaiting(); });
      },
      "QtMessagePump: runs on the thread that made it");
  EXPECT_RULE_CAUGHT(
      {
        auto pump = std::make_unique<QtMessagePump>();
        OnAnotherThread([&] { pump.reset(); });
      },
      "QtMessagePump: runs on the thread that made it");
}

}  // namespace

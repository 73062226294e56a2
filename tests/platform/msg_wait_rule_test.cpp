// The input slot of MsgWaitForMultipleObjects is level-triggered: a message that is still
// queued ends the wait at once even after the thread has looked at it, so a pump that leaves
// work behind comes straight back for it.
#include <gtest/gtest.h>
#include <platform/winapi.h>

#include <ostream>

#include "thread_helpers.h"

namespace {

using test::Event;

void DrainQueue() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Generous: the rule says "at once"; a wait that sleeps this long has broken it.
constexpr DWORD kHangGuardMs = 5000;

enum class Look { PeekWithoutRemoving, RemoveOneOfTwo };

struct Case {
  const char* name;
  Look look;
  DWORD handles;  // 0: input only; 1: an unsignalled event before the input slot
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class MsgWaitRule : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { DrainQueue(); }  // also makes this thread's queue
  void TearDown() override { DrainQueue(); }
};

TEST_P(MsgWaitRule, MessageAlreadyLookedAtEndsTheWaitAtOnce) {
  const Case& c = GetParam();
  Event never;
  HANDLE handles[] = {never.get()};
  MSG message{};
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 1, 0));
  if (c.look == Look::PeekWithoutRemoving) {
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  } else {
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 2, 0));
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.wParam, 1u);
  }

  EXPECT_EQ(MsgWaitForMultipleObjects(c.handles, handles, FALSE, kHangGuardMs, QS_ALLINPUT),
            WAIT_OBJECT_0 + c.handles);
  // The wait took nothing: the message is still there, and still ends the next wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(c.handles, handles, FALSE, kHangGuardMs, QS_ALLINPUT),
            WAIT_OBJECT_0 + c.handles);
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER);
  // Only an empty queue lets the wait time out.
  EXPECT_EQ(MsgWaitForMultipleObjects(c.handles, handles, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, MsgWaitRule,
    ::testing::Values(Case{"PeekedInputOnly", Look::PeekWithoutRemoving, 0},
                      Case{"PeekedBehindAHandle", Look::PeekWithoutRemoving, 1},
                      Case{"BatchLeftOneInputOnly", Look::RemoveOneOfTwo, 0},
                      Case{"BatchLeftOneBehindAHandle", Look::RemoveOneOfTwo, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

// The platform's message queue served from Qt's event loop: order, nothing lost, exceptions
// contained, fairness towards Qt's own events, nested loops, and ProcessMessages keeping Qt
// alive.
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <QEventLoop>
#include <QTimer>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "pump/exception_box.h"
#include "pump/qt_message_pump.h"

namespace {

using apptest::WaitUntil;

constexpr UINT kTestMessage = WM_USER + 100;

// A hidden window on the test's (user-interface) thread whose messages go to `onMessage`.
class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exception_box::SetRecorder([this](const QString&, const QString& text) { errors << text; });
    // Calls through the member, so a test can replace onMessage after the window exists.
    window = AllocateHWnd([this](TMessage& m) {
      if (m.Msg == kTestMessage) onMessage(static_cast<int>(m.WParam));
    });
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // The window goes before the recorder, so a handler error up to then still lands in the list;
    // clearing the recorder then drops its pointer to this fixture.
    DeallocateHWnd(window);
    exception_box::SetRecorder({});
  }
  // A failed ASSERT leaves only this helper; the calling test runs on.
  void Post(int value) { ASSERT_TRUE(PostMessageA(window, kTestMessage, value, 0)); }

  HWND window = nullptr;
  std::function<void(int)> onMessage = [this](int v) { seen.push_back(v); };
  std::vector<int> seen;
  QStringList errors;
};

TEST_F(PumpTest, DeliversEveryMessageFromAnotherThreadInOrder) {
  constexpr int kCount = 10000;
  std::thread producer([this] {
    for (int i = 0; i < kCount; ++i) PostMessageA(window, kTestMessage, i, 0);
  });
  // Joined before any event is served, so all 10000 messages are waiting in the queue at once when
  // the loop starts.
  producer.join();
  ASSERT_TRUE(WaitUntil([&] { return seen.size() >= kCount; })) << seen.size() << " of " << kCount;
  ASSERT_EQ(seen.size(), kCount) << "messages delivered twice";
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(PumpTest, AnExceptionFromOneMessageIsShownAndTheRestStillRun) {
  onMessage = [this](int v) {
    seen.push_back(v);
    if (v == 1) throw std::runtime_error("handler failed");
  };
  for (int i = 0; i < 3; ++i) Post(i);
  ASSERT_TRUE(WaitUntil([&] { return seen.size() >= 3; })) << seen.size() << " of 3";
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(errors, QStringList{"handler failed."});
  Post(3);  // and the queue did not stall
  ASSERT_TRUE(WaitUntil([&] { return seen.size() >= 4; })) << seen.size() << " of 4";
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

// The timer starts when eight batches are already queued. If the pump emptied the queue in one
// turn, the timer could find all of them seen; it must run after fewer.
TEST_F(PumpTest, AFloodSharesTheLoopWithQtsOwnEvents) {
  constexpr int kCount = QtMessagePump::kBatch * 8;
  for (int i = 0; i < kCount; ++i) Post(i);
  std::size_t seenWhenTimerRan = 0;
  bool timerRan = false;
  QTimer::singleShot(0, [&] {
    seenWhenTimerRan = seen.size();
    timerRan = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return seen.size() >= kCount && timerRan; }))
      << seen.size() << " of " << kCount << " messages, timer ran: " << timerRan;
  EXPECT_EQ(seen.size(), kCount) << "messages delivered twice";
  EXPECT_LT(seenWhenTimerRan, static_cast<std::size_t>(kCount));
}

TEST_F(PumpTest, MessagesArriveInsideANestedLoop) {
  QEventLoop nested;
  onMessage = [&](int v) {
    seen.push_back(v);
    nested.quit();
  };
  // The timer fires only once exec() is serving events, so the message is both posted and
  // dispatched inside the nested loop.
  QTimer::singleShot(0, [&] { Post(7); });
  nested.exec();  // returns only once the message was dispatched inside it
  EXPECT_EQ(seen, std::vector<int>{7});
}

// Message 2 is posted and events are run while message 1 is still being handled. Dispatching it
// there would give begin 1, begin 2, end 2, end 1; instead it has to wait, yet must not be
// forgotten, since nothing is posted afterwards to wake the pump again.
TEST_F(PumpTest, AHandlerRunningEventsIsNotReenteredByTheNextMessage) {
  std::vector<std::string> trace;
  onMessage = [&](int v) {
    trace.push_back("begin " + std::to_string(v));
    if (v == 1) {
      Post(2);
      QCoreApplication::processEvents();  // the pump's descriptor is readable now
    }
    trace.push_back("end " + std::to_string(v));
  };
  Post(1);
  ASSERT_TRUE(WaitUntil([&] { return trace.size() >= 4; })) << trace.size() << " of 4 steps";
  EXPECT_EQ(trace, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
}

TEST_F(PumpTest, ProcessMessagesAlsoRunsQtsEvents) {
  // What keeps the window alive while OpenPort waits for its threads.
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  Post(5);
  // No wait follows: this one call has to run both the due timer and the posted message before it
  // returns.
  Application->ProcessMessages();
  EXPECT_TRUE(timerRan);
  EXPECT_EQ(seen, std::vector<int>{5});
}

}  // namespace

// The order in which the component's notifications and the user's own messages run around an
// opening: nothing of the user's runs before the port is open, a hang-up request during the
// start-up wait is delivered after OpenPort, and handlers may close and open the port again.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/vcl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "CommMessages.h"
#include "ReadThread.h"
#include "ReceivedBlock.h"
#include "support/pump.h"
#include "thread_order.h"

namespace {

using platform::sim::SimDevice;

constexpr UINT kUserAction = WM_USER + 7;

HLOCAL DataBlock(const std::string& text) {
  auto* block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, received_block::kSize));
  std::memcpy(block, text.data(), text.size());
  return block;
}

// A click on "open" (or anything else that opens the port) waiting in the queue behind the
// component's own leftovers when OpenPort is called.
TEST(NotificationOrder, AUserActionQueuedBeforeOpenPortRunsOnlyWithThePortOpen) {
  auto device = SimDevice::Register("sim:order");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:order");
  std::vector<std::string> events;
  line.SetOnReceiveData([&](void* b, std::uint16_t n) {
    events.push_back(std::string(static_cast<char*>(b), n) + (line.IsOpen() ? " open" : " closed"));
  });
  std::string nested;
  HWND user = AllocateHWnd([&](TMessage& m) {
    if (m.Msg != kUserAction) return;
    events.push_back(std::string("user action") + (line.IsOpen() ? " open" : " closed"));
    try {
      line.OpenPort();
      nested = "opened";
    } catch (const ECommsError& e) {
      nested = e.Message;
    }
  });
  // Left from an earlier opening: two blocks and a start report, then the user's action.
  ASSERT_TRUE(
      PostMessageA(line.NotifyWnd(), MSG_COMM_DATA, 3, reinterpret_cast<LPARAM>(DataBlock("one"))));
  ASSERT_TRUE(PostMessageA(line.NotifyWnd(), MSG_THREAD_STARTED, 1, 0));
  ASSERT_TRUE(
      PostMessageA(line.NotifyWnd(), MSG_COMM_DATA, 3, reinterpret_cast<LPARAM>(DataBlock("two"))));
  ASSERT_TRUE(PostMessageA(user, kUserAction, 0, 0));

  EXPECT_TRUE(line.OpenPort()) << "the outer opening is the one that opens";
  ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 3; }));
  EXPECT_EQ(events, (std::vector<std::string>{"one open", "two open", "user action open"}));
  EXPECT_EQ(nested, "Already have a comm file open");
  EXPECT_TRUE(line.IsOpen());
  line.ClosePort();
  DeallocateHWnd(user);
}

// The far end greets and hangs up at once: the read thread has reported its start, delivered
// the greeting and asked for a hang-up before the write thread's report is handled. The write
// thread's report is held back until the read thread has ended, so every run takes that road.
TEST(NotificationOrder, AGreetingThenAHangUpDuringTheStartUpWaitOpensThenHangsUp) {
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto device = SimDevice::Register("sim:greeter");
    device->Feed("hello");
    TSerialLine line(nullptr);
    line.SetCommPort("sim:greeter");
    std::vector<std::string> events;
    bool returned = false;
    line.SetOnReceiveData([&](void* b, std::uint16_t n) {
      events.push_back(std::string(static_cast<char*>(b), n) + (returned ? " after" : " inside"));
      device->HangUp();
    });
    line.SetOnRequestHangup(
        [&](TObject*) { events.push_back(returned ? "hangup after" : "hangup inside"); });

    test::WriterHeldUntilReaderEnds order;
    bool opened = false;
    try {
      opened = line.OpenPort();
    } catch (const ECommsError& e) {
      ADD_FAILURE() << e.Message;
    }
    returned = true;
    order.Disarm();
    ASSERT_TRUE(opened);
    EXPECT_EQ(events, std::vector<std::string>{"hello inside"});
    ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"hello inside", "hangup after"}));
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
}

// Closing and opening again from a handler is legitimate: the delivery that called it must not
// touch the closed opening's state afterwards (run under AddressSanitizer to see it).
TEST(NotificationOrder, HandlersMayCloseAndOpenThePortAgain) {
  auto first = SimDevice::Register("sim:first");
  auto spare = SimDevice::Register("sim:spare");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:first");
  std::vector<std::string> received;
  int reopenedOnData = 0;
  int reopenedOnHangup = 0;
  line.SetOnReceiveData([&](void* b, std::uint16_t n) {
    received.emplace_back(static_cast<char*>(b), n);
    if (received.back() == "reopen") {
      line.ClosePort();
      ASSERT_TRUE(line.OpenPort());
      ++reopenedOnData;
    }
  });
  line.SetOnRequestHangup([&](TObject*) {
    line.ClosePort();
    line.SetCommPort("sim:spare");  // the first device is gone
    ASSERT_TRUE(line.OpenPort());
    ++reopenedOnHangup;
  });
  ASSERT_TRUE(line.OpenPort());
  first->Feed("reopen");
  ASSERT_TRUE(test::PumpUntil([&] { return reopenedOnData >= 1; }));
  EXPECT_EQ(reopenedOnData, 1);
  first->Feed("after data");
  ASSERT_TRUE(test::PumpUntil([&] { return received.size() >= 2; }));
  first->HangUp();
  ASSERT_TRUE(test::PumpUntil([&] { return reopenedOnHangup >= 1; }));
  spare->Feed("after hangup");
  ASSERT_TRUE(test::PumpUntil([&] { return received.size() >= 3; }));
  EXPECT_EQ(received, (std::vector<std::string>{"reopen", "after data", "after hangup"}));
  EXPECT_EQ(reopenedOnHangup, 1);
  line.ClosePort();
  test::PumpUntil([] { return false; }, 0);
}

// A hang-up request still queued from an opening the handlers have since replaced is about a
// port closed already: it must not reach the handler, which would close the new line.
TEST(NotificationOrder, AHangUpLeftFromAnEarlierOpeningLeavesTheNewOneOpen) {
  auto old = SimDevice::Register("sim:old");
  auto fresh = SimDevice::Register("sim:new");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:old");
  std::vector<std::string> events;
  line.SetOnReceiveData([&](void* b, std::uint16_t n) {
    events.emplace_back(static_cast<char*>(b), n);
    if (events.back() != "bye") return;
    // The device goes away while this burst is handled: its read thread asks for a hang-up
    // and ends, the request queued behind this delivery.
    old->HangUp();
    ASSERT_EQ(WaitForSingleObject(line.ReadThread()->Handle(), 10000), WAIT_OBJECT_0);
    line.ClosePort();
    line.SetCommPort("sim:new");
    ASSERT_TRUE(line.OpenPort());
  });
  line.SetOnRequestHangup([&](TObject*) { events.push_back("hangup"); });
  ASSERT_TRUE(line.OpenPort());
  old->Feed("bye");
  ASSERT_TRUE(test::PumpUntil([&] { return line.IsOpen() && line.CommPort() == "sim:new"; }));
  fresh->Feed("still open");
  ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<std::string>{"bye", "still open"}));
  EXPECT_TRUE(line.IsOpen());

  // The new opening's own hang-up still reaches the handler.
  fresh->HangUp();
  ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 3; }));
  EXPECT_EQ(events, (std::vector<std::string>{"bye", "still open", "hangup"}));
  line.ClosePort();
  test::PumpUntil([] { return false; }, 0);
}

// Bytes the read in progress already holds when the device goes away are delivered before the
// hang-up request, not dropped with the port.
TEST(NotificationOrder, ABurstInProgressWhenTheDeviceGoesIsDeliveredBeforeTheHangUp) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto device = SimDevice::Register("sim:leaving");
    TSerialLine line(nullptr);
    line.SetCommPort("sim:leaving");
    std::vector<std::string> events;
    line.SetOnReceiveData(
        [&](void* b, std::uint16_t n) { events.emplace_back(static_cast<char*>(b), n); });
    line.SetOnRequestHangup([&](TObject*) { events.push_back("hangup"); });
    ASSERT_TRUE(line.OpenPort());
    device->Feed("last words");
    ASSERT_TRUE(test::PumpUntil([&] { return line.BytesInProgress() > 0; }));
    device->HangUp();
    ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 2; }))
        << events.size() << (events.empty() ? "" : events[0]);
    EXPECT_EQ(events, (std::vector<std::string>{"last words", "hangup"}));
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
}

}  // namespace

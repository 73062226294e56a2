// A hang-up request an earlier opening's thread made, met by the next opening in each way it
// can meet it: still queued when the next opening's start-up wait serves the queue, or held
// back from its own opening's start-up wait when that opening is replaced. Neither reaches the
// handler while the new line is open; the new opening's own hang-up still does. Dispatched
// while no port is open, it is passed on: there is no line it could close.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/vcl.h>

#include <memory>
#include <string>
#include <vector>

#include "CommMessages.h"
#include "support/pump.h"
#include "thread_order.h"

namespace {

using platform::sim::SimDevice;

class StaleHangup : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.SetOnReceiveData(
        [&](void* b, std::uint16_t n) { events_.emplace_back(static_cast<char*>(b), n); });
    line_.SetOnRequestHangup(
        [&](TObject*) { events_.push_back(line_.IsOpen() ? "hangup open" : "hangup closed"); });
    line_.SetCommPort("sim:stale-old");
  }
  void TearDown() override {
    line_.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }

  // The old opening's thread asked for the hang-up and has ended; nothing has been dispatched
  // since, so its request is still in the queue or held by the component.
  void OldThreadHasAskedAndEnded() {
    ASSERT_TRUE(line_.ThreadOfThisOpeningEnded(10000));
    EXPECT_TRUE(events_.empty());
  }
  // The next message for the component is a hang-up request (looked at, left in the queue).
  bool RequestQueued() {
    MSG msg;
    return PeekMessageA(&msg, line_.NotifyWnd(), 0, 0, PM_NOREMOVE) &&
           msg.message == MSG_COMM_HANGUP;
  }
  void OpenFresh() {
    line_.SetCommPort("sim:stale-new");
    ASSERT_TRUE(line_.OpenPort());
  }
  // The new line works on, and its own hang-up is passed on once.
  void ExpectFreshLineAndItsOwnHangUp(std::vector<std::string> before) {
    fresh_->Feed("still open");
    ASSERT_TRUE(test::PumpUntil([&] { return events_.size() >= before.size() + 1; }));
    EXPECT_TRUE(line_.IsOpen());
    fresh_->HangUp();
    ASSERT_TRUE(test::PumpUntil([&] { return events_.size() >= before.size() + 2; }));
    before.push_back("still open");
    before.push_back("hangup open");
    EXPECT_EQ(events_, before);
    // Nothing more is on its way: a late request would come through this round too.
    test::PumpUntil([] { return false; }, 0);
    EXPECT_EQ(events_.size(), before.size());
  }

  std::shared_ptr<SimDevice> old_ = SimDevice::Register("sim:stale-old");
  std::shared_ptr<SimDevice> fresh_ = SimDevice::Register("sim:stale-new");
  TSerialLine line_{nullptr};
  std::vector<std::string> events_;
};

TEST_F(StaleHangup, StillQueuedWhenTheNextOpeningServesTheQueueItIsDropped) {
  ASSERT_TRUE(line_.OpenPort());
  ASSERT_TRUE(old_->WaitForCommEventPending(10000));
  old_->HangUp();
  OldThreadHasAskedAndEnded();
  line_.ClosePort();
  ASSERT_TRUE(RequestQueued()) << "closing dispatched it: this order was not reached";
  OpenFresh();
  ExpectFreshLineAndItsOwnHangUp({});
}

// The old line hangs up inside its own start-up wait (its first read fails once the read thread
// has reported; the write thread's report waits for the read thread's end): the request is held
// for after that OpenPort, and the caller replaces the opening before the next dispatch.
TEST_F(StaleHangup, HeldFromItsOwnStartUpWaitWhenTheOpeningIsReplacedItIsDropped) {
  old_->FailNext("ReadFile", ERROR_GEN_FAILURE);
  test::WriterHeldUntilReaderEnds order;
  ASSERT_TRUE(line_.OpenPort());
  order.Disarm();
  OldThreadHasAskedAndEnded();
  ASSERT_FALSE(RequestQueued()) << "not held by the component: this order was not reached";
  line_.ClosePort();
  OpenFresh();
  ExpectFreshLineAndItsOwnHangUp({});
}

TEST_F(StaleHangup, DispatchedWhileNoPortIsOpenItIsPassedOn) {
  ASSERT_TRUE(line_.OpenPort());
  ASSERT_TRUE(old_->WaitForCommEventPending(10000));
  old_->HangUp();
  OldThreadHasAskedAndEnded();
  line_.ClosePort();
  ASSERT_TRUE(test::PumpUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, std::vector<std::string>{"hangup closed"});
  OpenFresh();
  ExpectFreshLineAndItsOwnHangUp({"hangup closed"});
}

}  // namespace

// The component's checked rules, each broken on purpose in a child process and seen caught:
// TSerialLine runs on the thread that made it; each object an opening shares with a thread is
// used by the roles its header names; a thread never runs without its start values.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/checks.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include <functional>
#include <memory>
#include <thread>

#include "CommMessages.h"
#include "DeliveryCredit.h"
#include "PortStatusGate.h"
#include "ReadThread.h"
#include "WriteBacklog.h"
#include "WriteThread.h"
#include "support/rule_caught.h"

namespace {

// Joins before returning, so the action never overlaps the caller's next step: what a test breaks
// is which thread calls, not the timing.
void OnAnotherThread(const std::function<void()>& action) {
  std::thread(action).join();
}

class ComponentRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the checks compiled in, a broken rule would go unnoticed and each test here would
    // fail for no fault of the component.
    if (!platform::checks::kEnabled) GTEST_SKIP() << "built without checks";
    // The threadsafe style runs the test program afresh for the child instead of going on from a
    // bare fork, which matters where threads are in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

struct ForeignCall {
  const char* name;
  std::function<void(TSerialLine&)> call;
  // GoogleTest finds this by name and prints the case as its method's name instead of the raw
  // bytes of the object.
  friend void PrintTo(const ForeignCall& c, std::ostream* os) { *os << c.name; }
};

class ComponentOnAnotherThread : public ComponentRules,
                                 public ::testing::WithParamInterface<ForeignCall> {};

// The line is made on the child's own thread and only the call under test moves to a second one,
// so construction itself keeps the rule.
TEST_P(ComponentOnAnotherThread, IsCaught) {
  EXPECT_RULE_CAUGHT(
      {
        TSerialLine line(nullptr);
        line.SetCommPort("sim:rules");
        OnAnotherThread([&] { GetParam().call(line); });
      },
      "TSerialLine: runs on the thread that constructed it");
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, ComponentOnAnotherThread,
    ::testing::Values(ForeignCall{"OpenPort", [](TSerialLine& l) { l.OpenPort(); }},
                      ForeignCall{"ClosePort", [](TSerialLine& l) { l.ClosePort(); }},
                      ForeignCall{"SendData", [](TSerialLine& l) { l.SendData("x", 1); }},
                      ForeignCall{"BytesInProgress", [](TSerialLine& l) { l.BytesInProgress(); }},
                      ForeignCall{"SetCommsLogFileName",
                                  [](TSerialLine& l) { l.SetCommsLogFileName(""); }},
                      ForeignCall{"NotifyWndProc",
                                  [](TSerialLine& l) {
                                    TMessage m{MSG_COMM_MARK, 0, 0, 0};
                                    l.NotifyWndProc(m);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// reset() runs the destructor on the second thread, while the pointer itself stays with the thread
// that made the line.
TEST_F(ComponentRules, TheDestructorOnAnotherThreadIsCaught) {
  EXPECT_RULE_CAUGHT(
      {
        auto line = std::make_unique<TSerialLine>(nullptr);
        OnAnotherThread([&] { line.reset(); });
      },
      "TSerialLine: runs on the thread that constructed it");
}

// Each case breaks one role. Members of the read thread are called on the maker's thread or from
// two threads in turn, and members of the maker are called from another thread.
TEST_F(ComponentRules, SharedObjectsUsedOutOfTheirRolesAreCaught) {
  EXPECT_RULE_CAUGHT(DeliveryCredit(1).Spend(), "DeliveryCredit: Spend and WaitForRoom run on");
  // The first Spend is allowed and settles which thread is the read thread; the second comes from
  // a different one and must be caught.
  EXPECT_RULE_CAUGHT(
      {
        DeliveryCredit credit(1);
        OnAnotherThread([&] { credit.Spend(); });
        OnAnotherThread([&] { credit.Spend(); });  // a second thread in the read thread's role
      },
      "DeliveryCredit: Spend and WaitForRoom run on its one read thread");
  EXPECT_RULE_CAUGHT(
      {
        DeliveryCredit credit(1);
        OnAnotherThread([&] { credit.Repay(); });
      },
      "DeliveryCredit: Repay and Cancel run on the thread that made it");
  EXPECT_RULE_CAUGHT(PortStatusGate().Posted(),
                     "PortStatusGate: the read thread's members run on its one read thread");
  // No port is opened: the rule is about who calls, so a null handle will do.
  EXPECT_RULE_CAUGHT(
      {
        PortStatusGate gate;
        DWORD count = 0;
        OnAnotherThread([&] { gate.BytesNotPosted(nullptr, &count); });
      },
      "PortStatusGate: BytesNotPosted runs on the thread that made it");
  EXPECT_RULE_CAUGHT(
      {
        WriteBacklog backlog(1, 1);
        OnAnotherThread([&] { backlog.TryReserve(1); });
      },
      "WriteBacklog: TryReserve runs on the thread that made it");
}

// An empty ThreadStart stands for start values never set. The shared objects are declared before
// the thread, so they outlive it, and WaitFor keeps the child process there until the thread has
// run into the check.
TEST_F(ComponentRules, AThreadStartedWithoutItsStartValuesIsCaught) {
  EXPECT_RULE_CAUGHT(
      {
        DeliveryCredit credit(1);
        PortStatusGate gate;
        ModemWatch watch;
        TReadThread thread(ThreadStart{}, credit, gate, watch);
        thread.Resume();
        thread.WaitFor();
      },
      "TReadThread: its start values are set before it runs");
  // The write thread has the same rule but shares only the backlog.
  EXPECT_RULE_CAUGHT(
      {
        WriteBacklog backlog(1, 1);
        TWriteThread thread(ThreadStart{}, backlog);
        thread.Resume();
        thread.WaitFor();
      },
      "TWriteThread: its start values are set before it runs");
}

}  // namespace

// The line session's commands for the whole line: the settings set again while open, DTR, RTS
// and break, their refusals as facts (the opening's too), and modem-line changes as records,
// on the platform's simulated device and its fault injection.
#include <platform/sim_device.h>
#include <platform/testing.h>

#include "session_fixture.h"

namespace {

using platform::sim::SimDevice;
using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;
using session::ControlLine;
using session::ControlRefusal;
using session::RecordKind;
using sessiontest::SessionFixture;
using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

// The device is registered while the fixture is built, so its name already exists when SetUp
// points the line at it. Each test then opens the session on this one device and drives or reads
// the far side through `device`.
class SessionControlLinesTest : public SessionFixture {
 protected:
  std::shared_ptr<SimDevice> device = SimDevice::Register("sim:whole");
  void SetUp() override { line.SetCommPort("sim:whole"); }
};

TEST_F(SessionControlLinesTest, TheLineSetWhileOpenIsReadBackOrRefusedAsAtAnOpening) {
  ASSERT_TRUE(session->Open());
  line.SetBaudRate(38400);
  line.SetFlowControl(fcRtsCts);
  EXPECT_TRUE(session->ApplyLineSettings());
  // The record carries both what was asked and what was read back. Only the second shows that the
  // device took the new speed and flow control.
  const session::Record& set = Last(RecordKind::kLineSet).record;
  EXPECT_EQ(set.port, "sim:whole");
  EXPECT_EQ(set.asked.BaudRate, 38400u);
  EXPECT_EQ(set.asked.Flow, fcRtsCts);
  EXPECT_EQ(set.actual.BaudRate, 38400u);
  EXPECT_EQ(set.actual.Flow, fcRtsCts);

  line.SetBaudRate(57600);
  InjectFault(Fault{FaultKind::SetCommState, ERROR_TIMEOUT});
  EXPECT_FALSE(session->ApplyLineSettings());
  // A refused setting still leaves its "line set" record, and the reason follows in a record of
  // its own. That makes two "line set" entries for the two calls made so far.
  EXPECT_EQ(Kinds(), (Strings{"opened", "line set", "line set", "settings refused"}));
  const session::Record& refused = Last(RecordKind::kSettingsRefused).record;
  EXPECT_EQ(refused.settingsError, DWORD{ERROR_TIMEOUT});
  EXPECT_EQ(refused.asked.BaudRate, 57600u);
  EXPECT_EQ(refused.actual.BaudRate, 38400u) << "what the line kept";
  session->Close();
  EXPECT_FALSE(session->ApplyLineSettings()) << "not open: nothing asked, nothing recorded";
  // Still two, one for the accepted call and one for the refused one: the call on the closed
  // session added none.
  EXPECT_EQ(Count(RecordKind::kLineSet), 2u);
}

// Each refusal names its line, the state asked and why, the component's code beside it.
TEST_F(SessionControlLinesTest, ControlRequestsReachTheLineAndTheirRefusalsAreFacts) {
  // With DTR to be off at the opening, the opening itself makes a control request, and the
  // injected fault meets that one. The opening still succeeds, with the refusal recorded after it.
  line.SetDtrAtOpen(false);
  InjectFault(Fault{FaultKind::EscapeCommFunction, ERROR_NOT_SUPPORTED});
  ASSERT_TRUE(session->Open());
  EXPECT_EQ(Kinds(), (Strings{"opened", "control refused"}));
  EXPECT_FALSE(Last(RecordKind::kOpened).record.asked.DtrOn);
  {
    const session::Record& r = Last(RecordKind::kControlRefused).record;
    EXPECT_EQ(r.control, ControlLine::kDtr);
    EXPECT_FALSE(r.controlOn);
    EXPECT_EQ(r.controlRefusal, ControlRefusal::kNotSupported);
  }
  // The fault was spent on the opening, so the same request for DTR now goes through.
  EXPECT_TRUE(session->SetDtr(false));
  EXPECT_TRUE(session->SetRts(false));
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_TRUE((device->Controls() == SimDevice::ControlLines{false, false, false}));

  struct Case {
    DWORD error;
    ControlRefusal refusal;
  };
  // The reason is derived from the error code: a timeout counts as unanswered, a general failure
  // as failed, and the unsupported code above has its own reason. The raw code stays in the record
  // too.
  for (const Case c : {Case{ERROR_TIMEOUT, ControlRefusal::kUnanswered},
                       Case{ERROR_GEN_FAILURE, ControlRefusal::kFailed}}) {
    InjectFault(Fault{FaultKind::EscapeCommFunction, c.error});
    EXPECT_FALSE(session->SetRts(true));
    const session::Record& r = Last(RecordKind::kControlRefused).record;
    EXPECT_EQ(r.control, ControlLine::kRts);
    EXPECT_TRUE(r.controlOn);
    EXPECT_EQ(r.controlRefusal, c.refusal);
    EXPECT_EQ(r.controlError, c.error);
  }
  session->Close();
  EXPECT_FALSE(session->SetDtr(true));
  // Unlike the settings call, a control request on a closed session does leave a record.
  EXPECT_EQ(Last(RecordKind::kControlRefused).record.controlRefusal, ControlRefusal::kNotOpen);
}

// A break lasts its length on the host's clock, then ends; a closing meanwhile ends it with the
// port, and nothing more comes of it.
TEST_F(SessionControlLinesTest, ABreakLastsItsLengthThenEnds) {
  ASSERT_TRUE(session->Open());
  ASSERT_TRUE(session->SendBreak(milliseconds(50)));
  EXPECT_TRUE(device->Controls().breakOn);
  EXPECT_TRUE(session->BreakInProgress());
  // 49 ms is the last whole millisecond before the end. The next step reaches exactly 50 ms, and
  // the break must be over at that moment, not later.
  fake.Advance(milliseconds(49));
  EXPECT_TRUE(device->Controls().breakOn);
  fake.Advance(milliseconds(1));
  EXPECT_FALSE(device->Controls().breakOn);
  EXPECT_FALSE(session->BreakInProgress());
  EXPECT_EQ(Kinds(), (Strings{"opened", "break ended"}));

  ASSERT_TRUE(session->SendBreak(milliseconds(50)));
  session->Close();
  fake.Advance(milliseconds(100));
  // The clock went 100 ms on, past the 50 ms of the second break. The one record counted is the
  // first break's, so closing left no end to be reported.
  EXPECT_EQ(Count(RecordKind::kBreakEnded), 1u);

  ASSERT_TRUE(session->Open());
  InjectFault(Fault{FaultKind::EscapeCommFunction, ERROR_TIMEOUT});
  // A break the line refuses to start must not count as in progress, or its end would be awaited
  // for nothing.
  EXPECT_FALSE(session->SendBreak(milliseconds(50)));
  EXPECT_FALSE(session->BreakInProgress());
  EXPECT_EQ(Last(RecordKind::kControlRefused).record.control, ControlLine::kBreak);
}

// Watched, each change is a record in its place among the bursts; not watched, none comes.
TEST_F(SessionControlLinesTest, ModemLineChangesAreRecordsInOrderWhenWatched) {
  session->WatchModemLines(true);
  ASSERT_TRUE(session->Open());
  // The device is driven only once a wait for its events is pending, so the changes below meet a
  // reader already listening.
  ASSERT_TRUE(device->WaitForCommEventPending(10000));
  device->Feed("a");
  // Each step waits for its record before the next one starts. Otherwise "a" and "b" could come as
  // one burst and the order checked below would mean nothing.
  ASSERT_TRUE(WaitFor(RecordKind::kBurst));
  device->SetModemLines(MS_CTS_ON | MS_RLSD_ON);
  ASSERT_TRUE(WaitFor(RecordKind::kModemLines));
  device->Feed("b");
  ASSERT_TRUE(WaitFor(RecordKind::kBurst, 2));
  EXPECT_EQ(Kinds(), (Strings{"opened", "burst", "modem lines", "burst"}));
  EXPECT_EQ(Last(RecordKind::kModemLines).record.modemStatus, DWORD{MS_CTS_ON | MS_RLSD_ON});
  session->Close();

  session->WatchModemLines(false);
  ASSERT_TRUE(session->Open());
  ASSERT_TRUE(device->WaitForCommEventPending(10000));
  device->SetModemLines(MS_DSR_ON);
  device->Feed("c");
  // The absence is shown without a pause: "c" was fed after the line change, so once its burst is
  // here, the third over both openings, a record of the change would have come too. The single one
  // counted is from the first opening.
  ASSERT_TRUE(WaitFor(RecordKind::kBurst, 3));
  EXPECT_EQ(Count(RecordKind::kModemLines), 1u);
}

}  // namespace

// The session's reconnecting on real ports, with the host's time and file system in the
// test's hands: a link that follows the device reopened when its directory says it is back,
// a name with no path on the back-off, a pseudo-terminal by number never reopened, and the
// waiting stopped when reconnecting is turned off.
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <unistd.h>

#include <filesystem>

#include "session_fixture.h"
#include "support/files.h"
#include "support/pty_pair.h"

namespace {

using platform::sim::SimDevice;
using session::AfterHangUp;
using session::RecordKind;
using session::State;
using sessiontest::SessionFixture;
using std::chrono::milliseconds;
using std::chrono::seconds;

class ReconnectingTest : public SessionFixture {
 protected:
  ReconnectingTest() { session->SetReconnect(true); }
};

// The device is a name that follows it (as socat's link= makes, or udev's by-id links): it goes
// with the hang-up and comes back later pointing at another pseudo-terminal.
TEST_F(ReconnectingTest, ALinkIsReopenedWhenItsDirectorySaysItIsBack) {
  test::TempDir dir;
  const std::string link = dir.File("instrument");
  fake.AddDirectory(dir.Path());
  auto device = std::make_unique<test::PtyPair>();
  std::filesystem::create_symlink(device->SlavePath(), link);
  fake.AddPath(link);
  line.SetCommPort(link);
  ASSERT_TRUE(session->Open());
  EXPECT_EQ(session->ReopenName(), link);

  std::filesystem::remove(link);
  fake.Remove(link);
  HangUpAndLetTheLoopRun([&] { device->CloseMaster(); });
  ASSERT_EQ(Count(RecordKind::kHungUp), 1u);
  EXPECT_EQ(Last(RecordKind::kHungUp).record.reopen, AfterHangUp::kReconnecting);
  EXPECT_EQ(Last(RecordKind::kHungUp).record.reopenName, link);
  EXPECT_EQ(Last(RecordKind::kReconnecting).record.port, link);
  EXPECT_FALSE(Last(RecordKind::kReconnecting).record.failed);
  EXPECT_EQ(session->CurrentState(), State::kReconnecting);
  EXPECT_EQ(fake.WatchedDirectories(), std::vector<std::string>{dir.Path()});
  fake.Advance(seconds(60));
  EXPECT_EQ(Count(RecordKind::kReconnecting), 1u) << "no try while nothing changes";

  // Said to be there before it really is: the try fails, and quick tries follow.
  fake.AddPath(link);
  fake.Change(dir.Path());
  fake.RunDue();
  ASSERT_EQ(Count(RecordKind::kReconnecting), 2u);
  const session::Record& failed = Last(RecordKind::kReconnecting).record;
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.failure.code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(failed.state, State::kReconnecting);
  fake.Advance(milliseconds(100));
  EXPECT_EQ(Count(RecordKind::kReconnecting), 3u);

  device = std::make_unique<test::PtyPair>();
  std::filesystem::create_symlink(device->SlavePath(), link);
  fake.Change(dir.Path());
  fake.RunDue();
  ASSERT_EQ(Count(RecordKind::kReconnected), 1u) << ::testing::PrintToString(Kinds());
  EXPECT_EQ(Last(RecordKind::kReconnected).record.port, link);
  EXPECT_TRUE(Last(RecordKind::kReconnected).record.actual.Known);
  EXPECT_EQ(session->CurrentState(), State::kOpen);
  EXPECT_TRUE(fake.WatchedDirectories().empty());
  ASSERT_TRUE(device->Send("back"));
  ASSERT_TRUE(WaitFor(RecordKind::kBurst));
  EXPECT_EQ(Last(RecordKind::kBurst).bytes, "back");
}

TEST_F(ReconnectingTest, ANameWithNoPathIsTriedOnTheBackOff) {
  auto device = SimDevice::Register("sim:replug");
  line.SetCommPort("sim:replug");
  ASSERT_TRUE(session->Open());
  HangUpAndLetTheLoopRun([&] { device->HangUp(); });
  device.reset();  // unplugged
  ASSERT_EQ(session->CurrentState(), State::kReconnecting);
  fake.Advance(milliseconds(99));
  EXPECT_EQ(Count(RecordKind::kReconnecting), 1u);
  fake.Advance(milliseconds(1));
  ASSERT_EQ(Count(RecordKind::kReconnecting), 2u);
  EXPECT_TRUE(Last(RecordKind::kReconnecting).record.failed);

  device = SimDevice::Register("sim:replug");
  fake.Advance(milliseconds(199));
  EXPECT_EQ(Count(RecordKind::kReconnected), 0u);
  fake.Advance(milliseconds(1));
  ASSERT_EQ(Count(RecordKind::kReconnected), 1u);
  EXPECT_EQ(session->CurrentState(), State::kOpen);
}

TEST_F(ReconnectingTest, APseudoTerminalByNumberIsNotReopened) {
  test::PtyPair pty;
  line.SetCommPort(pty.SlavePath());
  ASSERT_TRUE(session->Open());
  HangUpAndLetTheLoopRun([&] { pty.CloseMaster(); });
  const session::Record& hungUp = Last(RecordKind::kHungUp).record;
  EXPECT_EQ(hungUp.reopen, AfterHangUp::kNotReopened);
  EXPECT_EQ(hungUp.reopenRefusal, session::ReopenRefusal::kPseudoTerminalByNumber);
  EXPECT_EQ(hungUp.reopenName, pty.SlavePath());
  EXPECT_EQ(session->CurrentState(), State::kDisconnected);
  EXPECT_EQ(fake.ArmedTimers(), 0u);
}

TEST_F(ReconnectingTest, TurnedOffWhileItWaitsTheWaitingStops) {
  auto device = SimDevice::Register("sim:gone");
  line.SetCommPort("sim:gone");
  ASSERT_TRUE(session->Open());
  HangUpAndLetTheLoopRun([&] { device->HangUp(); });
  device.reset();
  ASSERT_EQ(session->CurrentState(), State::kReconnecting);
  session->SetReconnect(false);
  EXPECT_EQ(Last(RecordKind::kReconnectStopped).record.state, State::kDisconnected);
  fake.Advance(seconds(60));
  EXPECT_EQ(Count(RecordKind::kReconnecting), 1u);
  // The user opens again from there: the device is still gone.
  EXPECT_FALSE(session->Open());
  EXPECT_EQ(Last(RecordKind::kOpenFailed).record.state, State::kClosed);
}

// Turned off during a try's own opening: a try that fails ends the waiting (one that opens
// would be kept: the user sees the line it opened).
TEST_F(ReconnectingTest, TurnedOffDuringATryThatFailsTheWaitingStops) {
  auto device = SimDevice::Register("sim:flaky");
  line.SetCommPort("sim:flaky");
  ASSERT_TRUE(session->Open());
  HangUpAndLetTheLoopRun([&] { device->HangUp(); });
  ASSERT_EQ(session->CurrentState(), State::kReconnecting);
  platform::testing::Fault offInsideTheTry{platform::testing::FaultKind::CreateFile};
  offInsideTheTry.error = ERROR_FILE_NOT_FOUND;
  offInsideTheTry.onThread = [&] {
    session->SetReconnect(false);
    return true;
  };
  platform::testing::InjectFault(offInsideTheTry);
  fake.Advance(session::Backoff::kFirst);
  platform::testing::ClearFaults();
  ASSERT_EQ(Count(RecordKind::kReconnecting), 2u);
  EXPECT_TRUE(Last(RecordKind::kReconnecting).record.failed);
  ASSERT_EQ(Count(RecordKind::kReconnectStopped), 1u);
  EXPECT_EQ(session->CurrentState(), State::kDisconnected);
  fake.Advance(seconds(60));
  EXPECT_EQ(Count(RecordKind::kReconnecting), 2u) << "tries after the user turned it off";
  EXPECT_EQ(fake.ArmedTimers(), 0u);
}

}  // namespace

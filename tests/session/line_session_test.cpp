// The line session on a real component (the platform's simulated device, kernel
// pseudo-terminals), time and path changes in the test's hands: the records of an opening, the
// framer at the speed read back, the held frame's deadline, sending in pieces and the full
// queue said once a run, the hang-up of this opening only, and sessions side by side.
#include <comm/CommEventText.h>
#include <platform/sim_device.h>

#include <stdexcept>

#include "session_fixture.h"
#include "support/pty_pair.h"

namespace {

using platform::sim::SimDevice;
using session::RecordKind;
using session::State;
using sessiontest::SessionFixture;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

class LineSessionTest : public SessionFixture {};

TEST_F(LineSessionTest, AnOpeningItsBurstsLineErrorsSendsAndClosingAreRecordedInOrder) {
  auto device = SimDevice::Register("sim:records");
  line.SetCommPort("sim:records");
  line.SetBaudRate(19200);
  // A sink may send: what it sends comes after the record it was given.
  onRecord = [&](const session::Record& r) {
    if (r.kind == RecordKind::kOpened) session->Send("hi", 2);
  };
  ASSERT_TRUE(session->Open());
  EXPECT_EQ(session->CurrentState(), State::kOpen);
  EXPECT_EQ(Kinds(), (Strings{"opened", "sent"}));
  const session::Record& opened = seen[0].record;
  EXPECT_EQ(opened.port, "sim:records");
  EXPECT_EQ(opened.state, State::kOpen);
  EXPECT_EQ(opened.asked.BaudRate, 19200u);
  EXPECT_TRUE(opened.actual.Known);
  EXPECT_EQ(opened.actual.BaudRate, 19200u);
  EXPECT_EQ(seen[1].bytes, "hi");
  ASSERT_TRUE(device->WaitForWritten(2, 10000));

  fake.Advance(milliseconds(5));
  device->Feed(std::string("a\0c", 3));
  ASSERT_TRUE(WaitFor(RecordKind::kBurst));
  EXPECT_EQ(Last(RecordKind::kBurst).bytes, std::string("a\0c", 3)) << "exactly as delivered";
  EXPECT_EQ(Last(RecordKind::kBurst).record.time, fake.Now());
  // Its first byte came, on the host's clock, at least the read interval before the read ended.
  EXPECT_GE(Last(RecordKind::kBurst).record.time - Last(RecordKind::kBurst).record.firstByte,
            milliseconds(line.ReadInterval()));

  // Told apart by the component, never by its text: no burst, no frame.
  device->RaiseLineError(CE_FRAME);
  ASSERT_TRUE(WaitFor(RecordKind::kLineError));
  EXPECT_EQ(Last(RecordKind::kLineError).record.lineErrors, static_cast<DWORD>(CE_FRAME));
  EXPECT_EQ(Last(RecordKind::kLineError).record.text, CommEventText(CE_FRAME));

  session->Close();
  EXPECT_EQ(session->CurrentState(), State::kClosed);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(Kinds(), (Strings{"opened", "sent", "burst", "line error", "closed"}));
  EXPECT_EQ(Last(RecordKind::kClosed).record.state, State::kClosed);
}

// The line refuses speed 0 and keeps its 38400 bit/s: Modbus frames are timed for 38400. A
// frame ends 2.75 ms after its last delivery (the 1 ms read interval, then 3.5 characters:
// 1.75 ms above 19200 bit/s), and a delivery of n bytes began n character times (260 us each
// there) before it came. Ten bytes the loop takes 4 ms after the first delivery (busy
// meanwhile) began 1.4 ms after it: one frame. Timed for the speed asked, with no character
// time, they would have begun after the silence: two.
TEST_F(LineSessionTest, TheFramerRunsAtTheSpeedReadBackNotTheOneAsked) {
  test::PtyPair pty;
  line.SetCommPort(pty.SlavePath());
  line.SetBaudRate(0);
  session::Framing modbus;
  modbus.mode = frames::Mode::kModbus;
  session->SetFraming(modbus);
  EXPECT_EQ(line.ReadInterval(), 1u);
  ASSERT_TRUE(session->Open());
  ASSERT_EQ(Kinds(), (Strings{"opened", "settings refused"}));
  const session::Record& refused = Last(RecordKind::kSettingsRefused).record;
  EXPECT_EQ(refused.asked.BaudRate, 0u);
  ASSERT_TRUE(refused.actual.Known);
  EXPECT_EQ(refused.actual.BaudRate, 38400u);
  EXPECT_NE(refused.settingsError, 0u);

  // Function 0x41 has no length of its own: only silence ends its frame.
  const std::string head("\x01\x41\x00\x00", 4);
  const std::string rest(10, '\x55');
  ASSERT_TRUE(pty.Send(head));
  ASSERT_TRUE(WaitFor(RecordKind::kBurst, 1));
  fake.Jump(milliseconds(4));
  ASSERT_TRUE(pty.Send(rest));
  ASSERT_TRUE(WaitFor(RecordKind::kBurst, 2));
  ASSERT_EQ(Last(RecordKind::kBurst).bytes, rest) << "the test needs it in one delivery";
  EXPECT_EQ(Count(RecordKind::kFrame), 0u) << "split as if the line ran at 0 bit/s";
  fake.Advance(milliseconds(10));
  ASSERT_EQ(Count(RecordKind::kFrame), 1u);
  EXPECT_EQ(Last(RecordKind::kFrame).bytes, head + rest);
}

// A framing chosen while the port is open frames what comes next, but the line still reads
// with the burst gap of its opening: Modbus then waits that gap (250 ms) for the rest of a
// frame, not the 1 ms it asks for at the next opening.
TEST_F(LineSessionTest, AFramingChosenWhileOpenWaitsForTheBurstGapTheLineReadsWith) {
  auto device = SimDevice::Register("sim:modbus-later");
  line.SetCommPort("sim:modbus-later");
  ASSERT_TRUE(session->Open());
  EXPECT_EQ(line.ReadInterval(), 250u);
  session::Framing modbus;
  modbus.mode = frames::Mode::kModbus;
  session->SetFraming(modbus);
  EXPECT_EQ(line.ReadInterval(), 1u) << "asked for the next opening";

  device->Feed(std::string("\x01\x41\x00\x00", 4));
  ASSERT_TRUE(WaitFor(RecordKind::kBurst, 1));
  fake.Advance(milliseconds(10));
  EXPECT_EQ(Count(RecordKind::kFrame), 0u) << "timed as if the line read every millisecond";
  fake.Advance(milliseconds(250));
  ASSERT_EQ(Count(RecordKind::kFrame), 1u);
  ASSERT_NE(session->FramerInUse(), nullptr);
  EXPECT_EQ(session->FramerInUse()->gap,
            session::FramerOptionsFor(modbus, line.ActualLine(), 250).gap);
}

TEST_F(LineSessionTest, AHeldFrameComesOutAtItsDeadlineAndWaitsWhileBytesAreInProgress) {
  auto device = SimDevice::Register("sim:lines");
  line.SetCommPort("sim:lines");
  session::Framing lines;
  lines.mode = frames::Mode::kLine;
  lines.readIntervalMs = 300;  // a partial line is held for twice that
  session->SetFraming(lines);
  ASSERT_TRUE(session->Open());

  device->Feed("abc");
  ASSERT_TRUE(WaitFor(RecordKind::kBurst, 1));
  EXPECT_TRUE(session->HoldingFrame());
  fake.Advance(milliseconds(599));
  EXPECT_EQ(Count(RecordKind::kFrame), 0u);
  fake.Advance(milliseconds(1));
  ASSERT_EQ(Count(RecordKind::kFrame), 1u);
  EXPECT_EQ(Last(RecordKind::kFrame).bytes, "abc");
  EXPECT_EQ(Last(RecordKind::kFrame).record.verdict, frames::Verdict::kUnended);
  EXPECT_FALSE(session->HoldingFrame()) << "one timer, only while something is held";

  // At the deadline the read in progress holds bytes the line did send: not a silence.
  device->Feed("de");
  ASSERT_TRUE(WaitFor(RecordKind::kBurst, 2));
  device->Feed("fg");
  ASSERT_TRUE(test::PumpUntil([&] { return session->BytesInProgress() > 0; }));
  fake.Advance(milliseconds(600));
  EXPECT_EQ(Count(RecordKind::kFrame), 1u);
  EXPECT_TRUE(session->HoldingFrame()) << "put off by the gap";
  ASSERT_TRUE(WaitFor(RecordKind::kBurst, 3));
  session->Close();
  session->FlushFrames();
  ASSERT_EQ(Count(RecordKind::kFrame), 2u);
  EXPECT_EQ(Last(RecordKind::kFrame).bytes, "defg");
}

// SendData takes 65,535 bytes at most; a queue at its bound is said at the first refusal of a
// run, and the run ends only once the queue took as much as the smallest piece it refused.
TEST_F(LineSessionTest, SendingGoesInPiecesAndAFullQueueIsSaidOncePerRun) {
  EXPECT_FALSE(session->Send("x", 1));
  EXPECT_EQ(Last(RecordKind::kSendRefused).record.refusal, session::SendRefusal::kNotOpen);
  EXPECT_TRUE(Last(RecordKind::kSendRefused).record.announce);

  auto device = SimDevice::Register("sim:held");
  line.SetCommPort("sim:held");
  ASSERT_TRUE(session->Open());
  device->HoldWrites(true);
  const std::string big(70000, 'b');
  seen.clear();
  ASSERT_TRUE(session->Send(big.data(), big.size()));
  ASSERT_EQ(Kinds(), (Strings{"sent", "sent"}));
  EXPECT_EQ(seen[0].bytes.size(), 65535u);
  EXPECT_EQ(seen[1].bytes, big.substr(65535));

  const std::string piece(65535, 'p');
  int sends = 0;
  while (session->Send(piece.data(), piece.size())) ASSERT_LT(++sends, 1000);
  const session::Record& full = Last(RecordKind::kSendRefused).record;
  EXPECT_EQ(full.refusal, session::SendRefusal::kQueueFull);
  EXPECT_EQ(full.bytesLeft, piece.size());
  EXPECT_TRUE(full.announce);
  // A small send may still fit; it does not end the run, and the next refusal is not said.
  if (session->Send("k", 1)) {
    EXPECT_FALSE(Last(RecordKind::kSent).record.queueHasRoom);
  }
  EXPECT_FALSE(session->Send(piece.data(), piece.size()));
  EXPECT_FALSE(Last(RecordKind::kSendRefused).record.announce);

  // Once the line has everything but the last block, the queue has room for a whole piece.
  device->HoldWrites(false);
  std::size_t accepted = 0;
  for (const auto& s : seen) accepted += s.record.kind == RecordKind::kSent ? s.bytes.size() : 0;
  ASSERT_TRUE(device->WaitForWritten(accepted, 30000));
  ASSERT_TRUE(session->Send(piece.data(), piece.size()));
  EXPECT_TRUE(Last(RecordKind::kSent).record.queueHasRoom);
  device->HoldWrites(true);
  while (session->Send(piece.data(), piece.size())) ASSERT_LT(++sends, 2000);
  EXPECT_TRUE(Last(RecordKind::kSendRefused).record.announce) << "a new run is said";
  device->HoldWrites(false);
}

// A thread asks for the hang-up as its last act: a request while every thread of this opening
// runs on was made by none of them, and one an opening since has overtaken is about a port
// closed already. Neither closes the line.
TEST_F(LineSessionTest, OnlyAHangUpOfThisOpeningClosesTheLine) {
  auto first = SimDevice::Register("sim:first");
  auto second = SimDevice::Register("sim:second");
  line.SetCommPort("sim:first");
  ASSERT_TRUE(session->Open());

  line.OnRequestHangup()(&line);
  // Looked at until a thread would have ended, never waited for.
  fake.Advance(session::LineSession::kThreadEndLimit + seconds(1));
  EXPECT_EQ(session->HangupRequestsSeen(), 1u);
  EXPECT_EQ(session->CurrentState(), State::kOpen);
  EXPECT_EQ(Count(RecordKind::kHungUp), 0u);

  first->HangUp();
  ASSERT_TRUE(test::PumpUntil([&] { return session->HangupRequestsSeen() >= 2; }));
  ASSERT_TRUE(line.ThreadOfThisOpeningEnded(10000));
  session->Close();
  line.SetCommPort("sim:second");
  ASSERT_TRUE(session->Open());
  fake.Advance(session::LineSession::kThreadEndLimit + seconds(1));
  EXPECT_EQ(session->CurrentState(), State::kOpen);
  EXPECT_EQ(Count(RecordKind::kHungUp), 0u);
  EXPECT_EQ(Kinds(), (Strings{"opened", "closed", "opened"}));

  HangUpAndLetTheLoopRun([&] { second->HangUp(); });
  ASSERT_EQ(Count(RecordKind::kHungUp), 1u);
  const session::Record& hungUp = Last(RecordKind::kHungUp).record;
  EXPECT_EQ(hungUp.port, "sim:second");
  EXPECT_EQ(hungUp.reopen, session::AfterHangUp::kStaysClosed);
  EXPECT_EQ(hungUp.state, State::kDisconnected);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(fake.ArmedTimers(), 0u) << "nothing waits for a port nobody reopens";
}

TEST_F(LineSessionTest, OpeningFailuresAreFacts) {
  line.SetCommPort("/nonexistent/ttyUSB9");
  EXPECT_FALSE(session->Open());
  EXPECT_EQ(session->CurrentState(), State::kClosed);
  const session::Record& missing = Last(RecordKind::kOpenFailed).record;
  EXPECT_EQ(missing.failure.cause, session::OpenFailure::Cause::kRefused);
  EXPECT_EQ(missing.failure.code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(missing.failure.message.empty());
  EXPECT_FALSE(missing.failure.heldByAnotherProgram);

  test::PtyPair pty;
  line.SetCommPort(pty.SlavePath());
  ASSERT_TRUE(session->Open());
  TSerialLine other(nullptr);
  sessiontest::FakeHost otherHost;
  std::vector<session::Record> otherRecords;
  {
    session::LineSession second(other, otherHost.host,
                                [&](const session::Record& r) { otherRecords.push_back(r); });
    other.SetCommPort(pty.SlavePath());
    EXPECT_FALSE(second.Open());
  }
  ASSERT_EQ(otherRecords.size(), 1u);
  EXPECT_EQ(otherRecords[0].kind, RecordKind::kOpenFailed);
  EXPECT_TRUE(otherRecords[0].failure.heldByAnotherProgram);
  EXPECT_EQ(session->CurrentState(), State::kOpen) << "the first is untouched";
}

// The window shows a box from its handler of an opening: every record of the call is still
// delivered, and the sink's exception leaves the call, the session in the state it reached.
TEST_F(LineSessionTest, ASinkThatThrowsStillGetsEveryRecordAndTheErrorLeavesTheCall) {
  auto device = SimDevice::Register("sim:throws");
  line.SetCommPort("sim:throws");
  line.SetBaudRate(0);  // refused: a second record follows the opening's
  onRecord = [](const session::Record& r) {
    if (r.kind == RecordKind::kOpened) throw std::runtime_error("shown in a box");
  };
  EXPECT_THROW(session->Open(), std::runtime_error);
  EXPECT_EQ(Kinds(), (Strings{"opened", "settings refused"}));
  EXPECT_EQ(session->CurrentState(), State::kOpen);
  EXPECT_TRUE(line.IsOpen());
}

// Several sessions in one process share nothing but it: one host, two ports, each its own
// records and its own hang-up.
// Ending the receiving, then closing: the read in progress comes as a burst marked cut, the
// frames it ends as they are, the one it leaves open cut; with nothing in progress, a closing.
TEST_F(LineSessionTest, AClosingThatEndsTheReceivingGivesTheBurstInProgressCut) {
  struct Case {
    const char* name;
    frames::Mode mode;
    std::string fed;
    Strings kinds;
    std::vector<std::pair<std::string, frames::Verdict>> frames;
  };
  const Case cases[] = {
      {"silence", frames::Mode::kSilence, "ab\r\ncd", {"burst", "closed"}, {}},
      {"lines",
       frames::Mode::kLine,
       "ab\r\ncd",
       {"burst", "frame", "frame", "closed"},
       {{"ab\r\n", frames::Verdict::kNone}, {"cd", frames::Verdict::kCut}}},
      {"lines, the last one ended",
       frames::Mode::kLine,
       "ab\r\n",
       {"burst", "frame", "closed"},
       {{"ab\r\n", frames::Verdict::kNone}}},
      {"nothing in progress", frames::Mode::kLine, "", {"closed"}, {}},
  };
  auto device = SimDevice::Register("sim:end");
  line.SetCommPort("sim:end");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session::Framing framing;
    framing.mode = c.mode;
    framing.readIntervalMs = 60000;  // no read ends by a pause here
    session->SetFraming(framing);
    ASSERT_TRUE(session->Open());
    seen.clear();
    device->Feed(c.fed);
    ASSERT_TRUE(test::PumpUntil([&] { return session->BytesInProgress() == c.fed.size(); }));
    session->EndReceivingAndClose();
    EXPECT_EQ(session->CurrentState(), State::kClosed);
    EXPECT_EQ(Kinds(), c.kinds);
    if (!c.fed.empty()) {
      ASSERT_EQ(seen.front().record.kind, RecordKind::kBurst);
      EXPECT_EQ(seen.front().bytes, c.fed);
      EXPECT_TRUE(seen.front().record.cut);
    }
    std::vector<std::pair<std::string, frames::Verdict>> framesSeen;
    for (const auto& s : seen)
      if (s.record.kind == RecordKind::kFrame) framesSeen.emplace_back(s.bytes, s.record.verdict);
    EXPECT_EQ(framesSeen, c.frames);
    EXPECT_EQ(Last(RecordKind::kClosed).record.discarded, 0u);
    EXPECT_FALSE(session->HoldingFrame());
  }
  const std::size_t records = seen.size();
  session->EndReceivingAndClose();
  EXPECT_EQ(seen.size(), records) << "closed already: nothing";
}

TEST(LineSessions, SideBySideShareNothing) {
  sessiontest::FakeHost fake;
  auto a = SimDevice::Register("sim:a");
  auto b = SimDevice::Register("sim:b");
  TSerialLine lineA(nullptr);
  TSerialLine lineB(nullptr);
  lineA.SetCommPort("sim:a");
  lineB.SetCommPort("sim:b");
  Strings got;
  const auto sink = [&](const char* name) {
    return [&got, name](const session::Record& r) {
      if (r.kind == RecordKind::kBurst)
        got.push_back(std::string(name) + ":" + std::string(r.bytes.begin(), r.bytes.end()));
      if (r.kind == RecordKind::kHungUp) got.push_back(std::string(name) + ":hung up");
    };
  };
  {
    session::LineSession sessionA(lineA, fake.host, sink("a"));
    session::LineSession sessionB(lineB, fake.host, sink("b"));
    ASSERT_TRUE(sessionA.Open());
    ASSERT_TRUE(sessionB.Open());
    a->Feed("one");
    ASSERT_TRUE(test::PumpUntil([&] { return got.size() >= 1; }));
    b->Feed("two");
    ASSERT_TRUE(test::PumpUntil([&] { return got.size() >= 2; }));
    a->HangUp();
    ASSERT_TRUE(test::PumpUntil([&] { return sessionA.HangupRequestsSeen() >= 1; }));
    ASSERT_TRUE(lineA.ThreadOfThisOpeningEnded(10000));
    fake.RunDue();
    b->Feed("three");
    ASSERT_TRUE(test::PumpUntil([&] { return got.size() >= 4; }));
    EXPECT_EQ(got, (Strings{"a:one", "b:two", "a:hung up", "b:three"}));
    EXPECT_EQ(sessionA.CurrentState(), State::kDisconnected);
    EXPECT_EQ(sessionB.CurrentState(), State::kOpen);
    EXPECT_EQ(sessionB.HangupRequestsSeen(), 0u);
  }
  test::PumpUntil([] { return false; }, 0);
}

}  // namespace

// OpenPort and ClosePort on a simulated device: the settings that reach it, every failure road
// of the opening (and what it leaves), the bounded closing, and SendData on an open port.
#include <comm/Log.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/vcl.h>

#include <algorithm>

#include "CommMessages.h"
#include "ReadThread.h"
#include "WriteThread.h"
#include "support/files.h"
#include "support/pump.h"

namespace {

using platform::testing::ClearFaults;
using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;
using platform::testing::LiveLocalBlocks;
using Lines = std::vector<std::string>;

// Id of the thread that runs the test, taken in SetUp before the port is opened. OnUiThread
// compares against it from whichever thread reaches a fault point, so it has to be set before the
// component's threads exist.
DWORD g_uiThread = 0;
// Used as a fault's onThread filter. It confines the fault to calls made by the test's own thread,
// so that the same system call on the read or write thread neither fails nor uses the fault up.
bool OnUiThread() {
  return GetCurrentThreadId() == g_uiThread;
}

// Cuts an error entry at its "GetLastError returned: " part and puts GLE there, so expectations
// need not know the system's code or wording: "LocalAlloc: GetLastError returned: 8" becomes
// "LocalAlloc: GLE". A line without that part comes back unchanged.
std::string ShortenErrorEntry(std::string line) {
  auto at = line.find("GetLastError returned: ");
  return at == std::string::npos ? line : line.substr(0, at) + "GLE";
}

// Gives each test a closed line on a fresh simulated device, a log file in a temporary directory
// and a recorder of log lines. The handlers run while the test pumps messages or waits inside
// OpenPort, so a test has to pump before it looks at received or hangups.
class OpenCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_uiThread = GetCurrentThreadId();
    line.SetCommPort("sim:line");
    line.SetCommsLogFileName(logPath);
    line.SetOnReceiveData(
        [this](void* b, std::uint16_t n) { received.emplace_back(static_cast<char*>(b), n); });
    line.SetOnRequestHangup([this](TObject*) { ++hangups; });
  }
  // Faults go first, so that one a test left armed cannot disturb the closing. The pump then runs
  // what is still queued while received and hangups, which the handlers write to, are alive; both
  // are declared after line and so are destroyed before it.
  void TearDown() override {
    ClearFaults();
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
    line.SetCommsLogFileName("");
  }
  // Returns a copy of the recorder's lines up to this moment, shortened; lines logged later need
  // another call. The recorder is separate from the file at logPath, which some tests read
  // directly to see what was written there.
  Lines Log() const {
    Lines out;
    for (const auto& l : log.Lines()) out.push_back(ShortenErrorEntry(l));
    return out;
  }
  // Compares whole lines, not parts of them, so the text has to carry any trailing space, as in
  // "Failed to Post to Write thread. ".
  bool LogHas(const std::string& text) const {
    for (const auto& l : Log()) {
      if (l == text) return true;
    }
    return false;
  }
  // Expects an ECommsError with exactly this message. A missing exception is recorded without
  // ending the test, so the checks on what the failed opening left still run; an exception of
  // another type passes through and fails the test.
  void ExpectOpenFails(const std::string& text) {
    try {
      line.OpenPort();
      ADD_FAILURE() << "OpenPort did not fail";
    } catch (const ECommsError& e) {
      EXPECT_EQ(e.Message, text);
    }
  }
  // Also checks the system code the exception carries; 0 is expected where the message alone gives
  // the reason.
  void ExpectOpenFails(const std::string& text, DWORD code) {
    try {
      line.OpenPort();
      ADD_FAILURE() << "OpenPort did not fail";
    } catch (const ECommsError& e) {
      EXPECT_EQ(e.Message, text);
      EXPECT_EQ(e.ErrorCode, code);
    }
  }

  // The order of these members matters: logPath is built from dir, and line comes after the device
  // and the recorder, so it is destroyed before them.
  test::TempDir dir;
  std::string logPath = dir.File("comm.log");
  std::shared_ptr<platform::sim::SimDevice> device = platform::sim::SimDevice::Register("sim:line");
  serial_log::LineRecorder log;
  TSerialLine line{nullptr};
  std::vector<std::string> received;
  int hangups = 0;
};

TEST_F(OpenCloseTest, OpeningAppliesTheSettingsAndClosingReleasesEverything) {
  line.SetBaudRate(56400);
  line.SetParity(pEven);
  line.SetStopBits(sb2_0);
  line.SetByteSize(7);
  // Counted before OpenPort, so the equal count after ClosePort shows that every handle the
  // opening took has been given back.
  const std::int64_t handles = platform::testing::LiveHandles();
  ASSERT_TRUE(line.OpenPort());
  EXPECT_TRUE(line.IsOpen());
  EXPECT_TRUE(line.ReadStarted());
  EXPECT_TRUE(line.WriteStarted());
  EXPECT_EQ(line.ReadThread()->Priority(), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(line.WriteThread()->Priority(), THREAD_PRIORITY_ABOVE_NORMAL);
  DCB dcb = device->State();
  EXPECT_EQ(dcb.BaudRate, 56400u);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  EXPECT_EQ(dcb.ByteSize, 7);
  COMMTIMEOUTS t = device->Timeouts();
  // With the total time-outs at 0, a read ends when its buffer is full or when 250 ms pass between
  // two bytes. It waits without limit for the first byte.
  EXPECT_EQ(t.ReadIntervalTimeout, 250u);
  // One sum checks four fields: the terms are unsigned, so no negative value can cancel another.
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant +
                t.WriteTotalTimeoutMultiplier + t.WriteTotalTimeoutConstant,
            0u);

  line.SetBaudRate(300);  // only stored
  EXPECT_EQ(device->State().BaudRate, 56400u);

  line.ClosePort();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.ReadThread(), nullptr);
  EXPECT_EQ(line.WriteThread(), nullptr);
  EXPECT_FALSE(device->IsOpen());
  EXPECT_FALSE(serial_log::LogFileIsOpen());
  EXPECT_EQ(platform::testing::LiveHandles(), handles);
  line.ClosePort();  // a second closing does nothing
  Lines lines = test::SplitCrLf(test::ReadWholeFile(logPath));
  // The write thread may see the shared close event any time after the read thread's closing
  // has set it; everything else ends in a fixed order.
  auto writeEnd = std::find(lines.begin(), lines.end(), "Write thread shutting down");
  ASSERT_NE(writeEnd, lines.end());
  // If the read thread's closing line were absent, find would return end(), which is not before
  // writeEnd, so this check covers its presence as well.
  EXPECT_LT(std::find(lines.begin(), lines.end(), "Closing Read Thread "), writeEnd);
  // Taking out the one line whose place varies lets the last three be compared exactly, wherever
  // the write thread's line fell among them.
  lines.erase(writeEnd);
  // Ends the test on a short log, since end() - 3 below would otherwise point before the first
  // line.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"Closing Read Thread ", "Read thread shutting down", "Closing Write Thread"}));
}

TEST_F(OpenCloseTest, SendDataRightAfterOpeningGoesOutAndCountZeroIsOneEmptyWrite) {
  ASSERT_TRUE(line.OpenPort());
  const char enq = 0x05;
  EXPECT_TRUE(line.SendData(&enq, 1));
  EXPECT_TRUE(line.SendData(nullptr, 0));
  EXPECT_TRUE(line.SendData("ab", 2));
  ASSERT_TRUE(device->WaitForWritten(3, 10000));
  // The byte count cannot show the empty write, as 1 + 0 + 2 is 3 with or without it. Waiting for
  // three log lines makes sure that all three writes were taken up before the port closes.
  ASSERT_TRUE(log.WaitFor("Writing to comm port", 3, 10000));
  line.ClosePort();
  auto written = device->Written();
  // The literal is in two pieces because a hex escape takes in every hex digit after it: in
  // "\x05ab" the a and b would belong to the escape.
  EXPECT_EQ(std::string(written.begin(), written.end()),
            "\x05"
            "ab");
  // The argument recorded for WriteFile is compared with the counts sent, in order. The 0 in the
  // middle proves that the empty send reached the device as a call of its own.
  std::vector<DWORD> writes;
  for (const auto& c : device->Calls()) {
    if (c.name == "WriteFile") writes.push_back(c.arg);
  }
  EXPECT_EQ(writes, (std::vector<DWORD>{1, 0, 2}));
}

TEST_F(OpenCloseTest, SendDataThatCannotPostOrAllocateLogsAndReturnsFalse) {
  ASSERT_TRUE(line.OpenPort());
  // Taken with the port open, so the comparisons below show whether a refused SendData kept a
  // block it had allocated for the write thread.
  const std::int64_t blocks = LiveLocalBlocks();
  InjectFault(Fault{FaultKind::PostThreadMessage, ERROR_INVALID_THREAD_ID});
  EXPECT_FALSE(line.SendData("x", 1));
  EXPECT_EQ(LiveLocalBlocks(), blocks);
  Fault noMemory{FaultKind::LocalAlloc, ERROR_NOT_ENOUGH_MEMORY};
  // Without the filter, an allocation on the read or write thread could meet the fault before
  // SendData does.
  noMemory.onThread = OnUiThread;
  InjectFault(noMemory);
  EXPECT_FALSE(line.SendData("x", 1));
  EXPECT_EQ(LiveLocalBlocks(), blocks);
  // A null pointer is accepted with a count of 0, as the previous test shows, but refused with a
  // count of 3, and nothing stays allocated.
  EXPECT_FALSE(line.SendData(nullptr, 3));
  EXPECT_EQ(LiveLocalBlocks(), blocks);
  EXPECT_TRUE(LogHas("Failed to Post to Write thread. "));
  EXPECT_TRUE(LogHas("LocalAlloc: GLE"));
  EXPECT_TRUE(LogHas("SendData called with no data for a count of 3"));
}

TEST_F(OpenCloseTest, OpeningTwiceFailsAndTheOpenPortKeepsWorking) {
  ASSERT_TRUE(line.OpenPort());
  ExpectOpenFails("Already have a comm file open");
  EXPECT_TRUE(line.IsOpen());
  // Data that still arrives shows that the refused second opening left the first one's threads and
  // port alone.
  device->Feed("still here");
  EXPECT_TRUE(test::PumpUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, Lines{"still here"});
}

TEST_F(OpenCloseTest, EachOpeningWaitsForItsOwnThreadsAndStartsAnEmptyLog) {
  ASSERT_TRUE(line.OpenPort());
  line.ClosePort();
  ASSERT_TRUE(line.OpenPort());
  EXPECT_TRUE(line.ReadStarted());
  EXPECT_TRUE(line.WriteStarted());
  EXPECT_TRUE(line.SendData("x", 1)) << "the new write thread has its queue";
  ASSERT_TRUE(device->WaitForWritten(1, 10000));
  line.ClosePort();
  Lines lines = test::SplitCrLf(test::ReadWholeFile(logPath));
  ASSERT_FALSE(lines.empty());
  // Each closing logs this line when a log is in use, so a file that was appended to would hold it
  // twice.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Stopping the Comm"), 1)
      << "only the second opening's lines";
}

TEST_F(OpenCloseTest, ADeviceThatIsMissingOrNotACommDeviceLeavesItClosed) {
  struct Case {
    std::string port;
    std::string text;
  };
  for (const Case& c : {Case{"sim:nothing-by-this-name", "Erro ao abril a porta"},
                        Case{dir.Path() + "/no-such-device", "Erro ao abril a porta"}}) {
    line.SetCommPort(c.port);
    ExpectOpenFails(c.text);
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(serial_log::LogFileIsOpen()) << "the failed opening closed its log file";
    line.ClosePort();  // does nothing
  }
  // The next opening under the same log name works.
  line.SetCommPort("sim:line");
  EXPECT_TRUE(line.OpenPort());
}

TEST_F(OpenCloseTest, ALogFileThatCannotBeCreatedStopsTheOpeningBeforeTheDevice) {
  // The directory "missing" is never made, so creating the file fails with a path error, reported
  // as EInOutError and not as the ECommsError of the other failures.
  line.SetCommsLogFileName(dir.File("missing/comm.log"));
  try {
    line.OpenPort();
    ADD_FAILURE() << "no EInOutError";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int>(ERROR_PATH_NOT_FOUND));
  }
  EXPECT_FALSE(line.IsOpen());
  EXPECT_TRUE(device->Calls().empty()) << "the device was not opened";
}

TEST_F(OpenCloseTest, NoCloseEventReturnsFalseAndReleasesThePortAndTheLog) {
  Fault f{FaultKind::CreateEvent, ERROR_NOT_ENOUGH_MEMORY};
  // Aims the fault at an event made by OpenPort itself. The read and write threads make events
  // too, and their failure takes another road, tested further down.
  f.onThread = OnUiThread;
  InjectFault(f);
  EXPECT_FALSE(line.OpenPort());
  EXPECT_FALSE(line.IsOpen());
  EXPECT_FALSE(device->IsOpen());
  EXPECT_FALSE(serial_log::LogFileIsOpen());
  // Searching backwards from position 0 can match only at the start, so this asks whether the file
  // begins with the text. The code that follows it is left open.
  EXPECT_EQ(test::ReadWholeFile(logPath).rfind("Unable to CreateEvent: GetLastError returned: ", 0),
            0u);
  ClearFaults();
  EXPECT_TRUE(line.OpenPort());
}

TEST_F(OpenCloseTest, AThreadThatCannotBeCreatedLeavesThePortForClosePort) {
  struct Case {
    // Matching calls let through before the fault strikes. With 0 the read thread's creation
    // fails; with 1 the read thread is made and the write thread's creation fails.
    int skip;
    std::string text;
    bool readThread;
  };
  for (const Case& c : {Case{0, "Unable to create Read thread", false},
                        Case{1, "Unable to create Write thread", true}}) {
    SCOPED_TRACE(c.text);
    Fault f{FaultKind::CreateThread, ERROR_NOT_ENOUGH_MEMORY};
    f.skip = c.skip;
    InjectFault(f);
    ExpectOpenFails(c.text);
    ClearFaults();
    EXPECT_TRUE(LogHas(c.text + "GLE"));
    // Unlike a thread that fails after it was made, this failure leaves the port open with
    // whatever threads exist, so the caller has to call ClosePort before trying again.
    EXPECT_TRUE(line.IsOpen());
    EXPECT_EQ(line.ReadThread() != nullptr, c.readThread);
    EXPECT_EQ(line.WriteThread(), nullptr);
    EXPECT_FALSE(line.SendData("x", 1));
    line.ClosePort();
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(serial_log::LogFileIsOpen());
  }
}

TEST_F(OpenCloseTest, AThreadThatFailsBeforeItsStartReportAbandonsTheOpening) {
  struct Case {
    const char* name;
    std::function<bool()> onThread;
    std::string text;
  };
  for (const Case& c :
       {Case{"read", [] { return dynamic_cast<TReadThread*>(TThread::Current()) != nullptr; },
             "Unable to start the Comm threads: the read thread could not make its events"},
        Case{"write", [] { return dynamic_cast<TWriteThread*>(TThread::Current()) != nullptr; },
             "Unable to start the Comm threads: the write thread could not make its event"}}) {
    SCOPED_TRACE(c.name);
    Fault f{FaultKind::CreateEvent, ERROR_NOT_ENOUGH_MEMORY};
    f.onThread = c.onThread;
    InjectFault(f);
    // The fixture's counter runs on through both cases, so each case measures from its own
    // starting value.
    const int hangupsBefore = hangups;
    ExpectOpenFails(c.text, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(LogHas(c.text));
    ClearFaults();
    EXPECT_EQ(hangups, hangupsBefore) << "no handler runs inside the failing opening";
    EXPECT_TRUE(test::PumpUntil([&] { return hangups > hangupsBefore; }))
        << "the thread's request reaches the handler after it";
    // Both threads have ended, so whatever they posted is queued by now.
    test::PumpUntil([] { return false; }, 0);
    EXPECT_EQ(hangups - hangupsBefore, 1)
        << "only the failing thread asks; the one the opening then closes does not";
    EXPECT_FALSE(line.IsOpen());
    EXPECT_EQ(line.ReadThread(), nullptr);
    EXPECT_EQ(line.WriteThread(), nullptr);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(serial_log::LogFileIsOpen());
    line.ClosePort();  // nothing left to do
    EXPECT_TRUE(line.OpenPort()) << "the next opening works";
    line.ClosePort();
  }
}

TEST_F(OpenCloseTest, AStartReportLeftFromAnEarlierOpeningDoesNotCount) {
  // As if an earlier write thread's report were still queued when the next opening starts.
  ASSERT_TRUE(PostMessageA(line.NotifyWnd(), MSG_THREAD_STARTED, 1, 0));
  Fault f{FaultKind::CreateEvent, ERROR_NOT_ENOUGH_MEMORY};
  f.onThread = [] { return dynamic_cast<TWriteThread*>(TThread::Current()) != nullptr; };
  InjectFault(f);
  // Had the queued report been counted for this opening, the write thread would have passed for
  // started and this error would not have come.
  ExpectOpenFails("Unable to start the Comm threads: the write thread could not make its event");
  EXPECT_FALSE(line.IsOpen());
}

// The steps before the read thread's first read, failing: the opening gives up and says why,
// with the system's code where it tells more. The device gone is a hang-up, not a fault.
TEST_F(OpenCloseTest, AFailedStartSaysWhatHappened) {
  using platform::sim::SimDevice;
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<SimDevice>&)> arrange;
    std::string why;
    DWORD code;
  };
  const Case cases[] = {
      {"device gone while the threads are made",
       [](const std::shared_ptr<SimDevice>& d) {
         // The fault serves as a hook here: its filter runs at the moment a thread is about to be
         // made, hangs the device up and declines to fail the call.
         Fault f{FaultKind::CreateThread};
         f.onThread = [d] {
           d->HangUp();
           return false;  // the thread is made all the same
         };
         InjectFault(f);
       },
       "the line hung up during the opening", 0},
      {"mask refused",
       [](const std::shared_ptr<SimDevice>& d) { d->FailNext("SetCommMask", ERROR_GEN_FAILURE); },
       "the read thread could not set the port's event mask", ERROR_GEN_FAILURE},
      {"comm-event wait refused",
       [](const std::shared_ptr<SimDevice>& d) { d->FailNext("WaitCommEvent", ERROR_GEN_FAILURE); },
       "the read thread could not wait for the port's line errors", ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case, so a hang-up or a refusal arranged for one case does not carry
    // over to the next.
    auto failing = SimDevice::Register("sim:failing");
    line.SetCommPort("sim:failing");
    c.arrange(failing);
    ExpectOpenFails("Unable to start the Comm threads: " + c.why, c.code);
    ClearFaults();
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(failing->IsOpen());
  }
}

// The far end sends and goes while the read thread takes its first reads, before its start
// report: both threads run by then, so the line has opened, and hangs up after OpenPort.
TEST_F(OpenCloseTest, AFarEndGoneAmongTheFirstReadsGivesAnOpenedLineThenItsHangUp) {
  const std::string greeting(TReadThread::kReadBufferSize, 'g');  // one read, at once
  device->Feed(greeting);
  Fault f{FaultKind::PostMessage};
  // Runs on the thread that is posting, before the post goes through. The test's own thread posts
  // as well, hence the check that the caller is the read thread.
  f.onThread = [this] {
    // At the greeting's post, so the next read finds the device gone.
    if (dynamic_cast<TReadThread*>(TThread::Current()) != nullptr) device->HangUp();
    return false;
  };
  InjectFault(f);
  bool returned = false;
  std::vector<std::string> events;
  line.SetOnReceiveData([&](void*, std::uint16_t n) { events.push_back(std::to_string(n)); });
  line.SetOnRequestHangup(
      [&](TObject*) { events.push_back(returned ? "hangup after" : "inside"); });
  ASSERT_TRUE(line.OpenPort());
  returned = true;
  ClearFaults();
  ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (Lines{std::to_string(greeting.size()), "hangup after"}));
  EXPECT_TRUE(line.IsOpen()) << "open until ClosePort";
}

TEST_F(OpenCloseTest, AHangupLeavesThePortOpenUntilClosePort) {
  ASSERT_TRUE(line.OpenPort());
  device->HangUp();
  ASSERT_TRUE(test::PumpUntil([&] { return hangups >= 1; }));
  // A hang-up is reported, not acted on: the fixture's handler merely counts it, so the port stays
  // open until someone closes it.
  EXPECT_TRUE(line.IsOpen());
  line.ClosePort();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_FALSE(line.SendData("x", 1));
}

TEST_F(OpenCloseTest, AThreadSlowToEndIsWaitedForOnceMoreWithABound) {
  ASSERT_TRUE(line.OpenPort());
  // The first wait for the read thread's end reports a time-out.
  Fault f{FaultKind::Wait};
  f.waitResult = WAIT_TIMEOUT;
  // The read and write threads wait as well; the filter keeps the false time-out for the wait made
  // inside ClosePort.
  f.onThread = OnUiThread;
  InjectFault(f);
  line.ClosePort();
  ClearFaults();
  EXPECT_TRUE(LogHas("Read thread not exiting.  Terminating it."));
  // The second wait met no fault and saw the thread's real end, so the closing did not have to
  // leave it.
  EXPECT_FALSE(LogHas("Read thread still not exiting.  Leaving it."));
  EXPECT_FALSE(line.IsOpen());
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(OpenCloseTest, AThreadThatNeverEndsIsLeftBehindRatherThanHangTheCaller) {
  ASSERT_TRUE(line.OpenPort());
  Fault f{FaultKind::Wait};
  f.waitResult = WAIT_TIMEOUT;
  // Both waits for the read thread report a time-out, the first and the one after "Terminating
  // it.", which leads ClosePort to leave the thread behind.
  f.times = 2;
  f.onThread = OnUiThread;
  InjectFault(f);
  // Fetched before the closing, because ReadThread() returns null afterwards.
  HANDLE reader = line.ReadThread()->Handle();
  line.ClosePort();
  ClearFaults();
  // Here it does end, and the next look frees it.
  EXPECT_EQ(WaitForSingleObject(reader, 10000), WAIT_OBJECT_0);
  // The thread's end has to be awaited first: a thread still running would be counted here.
  EXPECT_EQ(TSerialLine::ThreadsLeftBehind(), 0u);
  Lines log = Log();
  auto terminating = std::find(log.begin(), log.end(), "Read thread not exiting.  Terminating it.");
  auto leaving = std::find(log.begin(), log.end(), "Read thread still not exiting.  Leaving it.");
  ASSERT_NE(terminating, log.end());
  ASSERT_NE(leaving, log.end());
  EXPECT_LT(terminating, leaving);
  // Leaving the read thread behind does not cut the closing short; the write thread is still
  // closed after it.
  EXPECT_TRUE(LogHas("Closing Write Thread"));
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.ReadThread(), nullptr);
}

TEST_F(OpenCloseTest, TheDestructorClosesAnOpenPort) {
  {
    // The fixture's own line names the same port but is never opened in this test, so the device's
    // state depends on this object alone. The inner scope runs its destructor before the last
    // check.
    TSerialLine other(nullptr);
    other.SetCommPort("sim:line");
    ASSERT_TRUE(other.OpenPort());
    EXPECT_TRUE(device->IsOpen());
  }
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(OpenCloseTest, ANameChangedWhileOpenSwitchesLinesAndClosePortStillClosesTheFile) {
  ASSERT_TRUE(line.OpenPort());
  line.SetCommsLogFileName("");  // logging off at once
  device->Feed("quiet");
  ASSERT_TRUE(test::PumpUntil([&] { return !received.empty(); }));
  line.ClosePort();
  EXPECT_FALSE(serial_log::LogFileIsOpen()) << "the opening's file is closed all the same";
  Lines lines = test::SplitCrLf(test::ReadWholeFile(logPath));
  // Both the arrival of "quiet" and the closing came after the name was changed, so neither left a
  // line in the file of this opening.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Got something from Comm port!!!"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Stopping the Comm"), 0);

  // A name set while open (no file of this opening) is skipped quietly, also by ClosePort.
  ASSERT_TRUE(line.OpenPort());
  line.SetCommsLogFileName(logPath);
  EXPECT_TRUE(line.SendData("x", 1));
  EXPECT_NO_THROW(line.ClosePort());
  EXPECT_FALSE(line.IsOpen());
}

}  // namespace

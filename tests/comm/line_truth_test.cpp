// What the component tells about the line after an opening (the settings read back from the
// device, whether they were taken) and the bound of its write queue, on a simulated device.
#include <comm/Log.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/vcl.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pty_pair.h"
#include "support/pump.h"
#include "support/ser2net_server.h"

namespace {

using platform::testing::ClearFaults;
using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;

class LineTruthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line.SetCommPort("sim:truth");
    line.SetCommsLogFileName(logPath);
  }
  void TearDown() override {
    ClearFaults();
    device->HoldWrites(false);
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
    line.SetCommsLogFileName("");
  }
  std::size_t LinesStartingWith(const std::string& start) const {
    auto lines = log.Lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(start, 0) == 0; }));
  }

  test::TempDir dir;
  std::string logPath = dir.File("comm.log");
  std::shared_ptr<platform::sim::SimDevice> device =
      platform::sim::SimDevice::Register("sim:truth");
  serial_log::LineRecorder log;
  TSerialLine line{nullptr};
};

TEST_F(LineTruthTest, SettingsTheDeviceTookAreReadBack) {
  line.SetBaudRate(19200);
  line.SetParity(pOdd);
  line.SetStopBits(sb2_0);
  line.SetByteSize(7);
  ASSERT_TRUE(line.OpenPort());
  EXPECT_TRUE(line.SettingsTaken());
  EXPECT_EQ(line.SettingsError(), 0u);
  const TLineSettings& actual = line.ActualLine();
  EXPECT_TRUE(actual.Known);
  EXPECT_EQ(actual.BaudRate, 19200u);
  EXPECT_EQ(actual.ByteSize, 7);
  EXPECT_EQ(actual.Parity, pOdd);
  EXPECT_EQ(actual.StopBits, sb2_0);
  EXPECT_EQ(actual.Applies, lfAllFields) << "a simulated line has every setting";
  EXPECT_EQ(LinesStartingWith("SetCommState: "), 0u);
}

// A device without some of the settings holds its own there whatever is asked: that is what
// the component reports, and not a refusal (the kernel keeps a pty at 8 data bits, no parity).
// DTR and RTS are on unless a device server has not said so (ser2net in front of a pty, which
// has no modem lines, leaves both requests unanswered).
TEST(LineTruth, SettingsADeviceHasNotAreReportedAsItHoldsThemAndAreNoRefusal) {
  test::PtyPair pty;
  test::PtyPair served;
  test::Ser2netServer server(served.SlavePath());
  ASSERT_TRUE(server.Started()) << server.Output();
  struct Case {
    std::string port;
    TLineSettings held;
  };
  const auto held = [](std::uint32_t speed, std::uint8_t bits, TParity parity, TStopBits stop,
                       std::uint8_t applies, bool controlsOn = true) {
    return TLineSettings{true, speed, bits, parity, stop, applies, controlsOn, controlsOn};
  };
  for (const Case& c :
       {Case{pty.SlavePath(), held(19200, 8, pNone, sb2_0, lfBaudRate | lfStopBits)},
        Case{"loop://", held(19200, 7, pEven, sb2_0, 0)},
        Case{server.Url(), held(19200, 7, pEven, sb2_0, lfAllFields, false)}}) {
    SCOPED_TRACE(c.port);
    TSerialLine line(nullptr);
    line.SetCommPort(c.port);
    line.SetBaudRate(19200);
    line.SetByteSize(7);
    line.SetParity(pEven);
    line.SetStopBits(sb2_0);
    ASSERT_TRUE(line.OpenPort());
    EXPECT_TRUE(line.SettingsTaken());
    EXPECT_EQ(line.SettingsError(), 0u);
    const TLineSettings& actual = line.ActualLine();
    EXPECT_TRUE(actual.Known);
    EXPECT_EQ(actual.BaudRate, c.held.BaudRate);
    EXPECT_EQ(actual.ByteSize, c.held.ByteSize);
    EXPECT_EQ(actual.Parity, c.held.Parity);
    EXPECT_EQ(actual.StopBits, c.held.StopBits);
    EXPECT_EQ(actual.Applies, c.held.Applies);
    EXPECT_EQ(actual.DtrOn, c.held.DtrOn);
    EXPECT_EQ(actual.RtsOn, c.held.RtsOn);
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
}

// A refusal is logged with the system's text and the opening goes on with what the line has;
// the next opening that is taken clears what the refused one reported.
TEST_F(LineTruthTest, ARefusedSettingIsLoggedAndTheLineKeepsWhatItHad) {
  struct Case {
    const char* name;
    std::int32_t speed;
    bool injected;  // the device call fails by injection, not by the value
    DWORD error;
  };
  for (const Case& c : {Case{"speed 0", 0, false, ERROR_INVALID_PARAMETER},
                        Case{"device refuses", 4800, true, ERROR_GEN_FAILURE}}) {
    SCOPED_TRACE(c.name);
    line.SetBaudRate(9600);
    ASSERT_TRUE(line.OpenPort());
    ASSERT_TRUE(line.SettingsTaken());
    line.ClosePort();

    line.SetBaudRate(c.speed);
    if (c.injected) InjectFault(Fault{FaultKind::SetCommState, c.error});
    const std::size_t logged = LinesStartingWith("SetCommState: GetLastError returned: \"");
    ASSERT_TRUE(line.OpenPort()) << "the opening goes on";
    ClearFaults();
    EXPECT_FALSE(line.SettingsTaken());
    EXPECT_EQ(line.SettingsError(), c.error);
    EXPECT_EQ(LinesStartingWith("SetCommState: GetLastError returned: \""), logged + 1);
    EXPECT_TRUE(line.ActualLine().Known);
    EXPECT_EQ(line.ActualLine().BaudRate, 9600u) << "what the line still has, not what was asked";
    // The opening works all the same.
    ASSERT_TRUE(line.SendData("ok", 2));
    EXPECT_TRUE(device->WaitForWritten(2, 5000));
    line.ClosePort();
  }
}

TEST_F(LineTruthTest, ALineThatCannotBeReadBackIsNotKnownNorTaken) {
  Fault f{FaultKind::GetCommState, ERROR_GEN_FAILURE};
  f.skip = 1;  // the opening's first read of the settings works, the read-back fails
  InjectFault(f);
  ASSERT_TRUE(line.OpenPort());
  EXPECT_FALSE(line.ActualLine().Known);
  EXPECT_FALSE(line.SettingsTaken());
  EXPECT_EQ(line.SettingsError(), 0u) << "SetCommState itself succeeded";
}

// A line that takes nothing (writes held, as flow control would) while SendData keeps
// handing blocks over: the queue stops at its bound, says so once in the log, and takes
// blocks again as soon as the line has drained it. Nothing accepted is lost.
TEST_F(LineTruthTest, TheWriteQueueStopsAtItsBoundAndResumesWhenTheLineTakesIt) {
  struct Case {
    const char* name;
    std::uint16_t blockSize;
    std::size_t accepted;
  };
  for (const Case& c : {Case{"small blocks", 1, TSerialLine::kMaxQueuedWriteBlocks},
                        Case{"large blocks", 65535, TSerialLine::kMaxQueuedWriteBytes / 65535}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(line.OpenPort());
    device->HoldWrites(true);
    const std::size_t writtenBefore = device->Written().size();
    const std::size_t refusalsBefore = LinesStartingWith("SendData refused: write queue full (");
    std::vector<char> block(c.blockSize, 'x');
    std::size_t sent = 0;
    while (sent <= c.accepted && line.SendData(block.data(), c.blockSize)) ++sent;
    EXPECT_EQ(sent, c.accepted);
    EXPECT_TRUE(line.SendBacklogFull());
    EXPECT_FALSE(line.SendData(block.data(), c.blockSize)) << "still full";
    EXPECT_EQ(LinesStartingWith("SendData refused: write queue full ("), refusalsBefore + 1)
        << "one line for a run of refusals";

    device->HoldWrites(false);
    EXPECT_TRUE(device->WaitForWritten(writtenBefore + sent * c.blockSize, 30000))
        << "everything accepted reaches the line";
    EXPECT_TRUE(test::PumpUntil([&] { return line.SendData(block.data(), c.blockSize); }))
        << "room comes back once the line has taken the queue";
    EXPECT_FALSE(line.SendBacklogFull());
    line.ClosePort();
  }
}

// A fast poll into a pseudo-terminal whose far end reads nothing: once the kernel's buffer is
// full the queue fills to its bound and the heap stops growing; when the far end reads at
// last, every byte that was accepted arrives.
TEST(WriteBound, APollIntoALineNobodyReadsStopsAtTheBoundAndLosesNothing) {
  test::PtyPair pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.SlavePath());
  ASSERT_TRUE(line.OpenPort());
  const std::int64_t blocksBefore = platform::testing::LiveLocalBlocks();
  const std::uint8_t enq = 0x05;
  std::size_t accepted = 0;
  std::int64_t peak = 0;
  std::size_t refused = 0;
  bool everyRefusalSaysFull = true;
  // Handed over far faster than the line takes them.
  for (int i = 0; i < 300000; ++i) {
    if (line.SendData(&enq, 1)) {
      ++accepted;
    } else {
      ++refused;
      // Asked at once: the kernel may take a few more bytes at any moment, and the call after
      // that is accepted again.
      everyRefusalSaysFull = everyRefusalSaysFull && line.SendBacklogFull();
    }
    peak = std::max(peak, platform::testing::LiveLocalBlocks() - blocksBefore);
  }
  EXPECT_GT(refused, 0u) << "the queue has a bound";
  EXPECT_TRUE(everyRefusalSaysFull);
  EXPECT_LE(peak, static_cast<std::int64_t>(TSerialLine::kMaxQueuedWriteBlocks));
  std::cout << "write bound: " << accepted << " one-byte blocks accepted, peak " << peak
            << " heap blocks queued\n";
  std::vector<std::uint8_t> arrived = pty.Receive(accepted, 10000);
  EXPECT_EQ(arrived.size(), accepted);
  EXPECT_TRUE(std::all_of(arrived.begin(), arrived.end(), [](std::uint8_t b) { return b == 5; }));
  line.ClosePort();
  test::PumpUntil([] { return false; }, 0);
}

}  // namespace

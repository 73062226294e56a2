// The whole line through the component: flow control and DTR and RTS at opening, setting the
// line again while open, DTR, RTS, break and the modem status, and modem-line changes as
// events of their own, on the simulated device, pseudo-terminals and a device server.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pty_pair.h"
#include "support/pump.h"
#include "support/ser2net_server.h"

namespace {

using platform::sim::Call;
using platform::sim::SimDevice;
using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;

std::vector<DWORD> MasksSet(const SimDevice& device) {
  std::vector<DWORD> masks;
  for (const Call& call : device.Calls())
    if (call.name == "SetCommMask" && call.arg != 0) masks.push_back(call.arg);
  return masks;
}

// Each change reaches OnModemLines with the lines' state, in its place among the bursts, and
// the read thread listens for them only when the handler is set: without it the mask stays
// EV_ERR, changes are not heard, and bursts and line errors come as before.
TEST(ControlLines, ModemLineChangesComeInOrderOnlyWhileTheirHandlerIsSet) {
  for (const bool handler : {true, false}) {
    SCOPED_TRACE(handler ? "OnModemLines set" : "no OnModemLines");
    auto device = SimDevice::Register("sim:modem");
    TSerialLine line(nullptr);
    line.SetCommPort("sim:modem");
    std::vector<std::string> events;
    bool hungUp = false;
    line.SetOnReceiveData([&](void* b, std::uint16_t n) {
      events.push_back("data:" + std::string(static_cast<char*>(b), n));
    });
    line.SetOnLineError([&](DWORD errors, const std::string&) {
      events.push_back("error:" + std::to_string(errors));
    });
    line.SetOnRequestHangup([&](TObject*) { hungUp = true; });
    if (handler)
      line.SetOnModemLines(
          [&](DWORD status) { events.push_back("lines:" + std::to_string(status)); });
    ASSERT_TRUE(line.OpenPort());
    ASSERT_TRUE(device->WaitForCommEventPending(10000));

    device->Feed("one");
    ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 1; }));
    device->SetModemLines(MS_CTS_ON | MS_DSR_ON);
    if (handler) {
      ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 2; }));
    }
    device->RaiseLineError(CE_FRAME);
    ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= (handler ? 3u : 2u); }));
    device->SetModemLines(MS_DSR_ON | MS_RLSD_ON);
    if (handler) {
      ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 4; }));
    }
    device->Feed("two");
    ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= (handler ? 5u : 3u); }));
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);

    const std::string first = "lines:" + std::to_string(MS_CTS_ON | MS_DSR_ON);
    const std::string second = "lines:" + std::to_string(MS_DSR_ON | MS_RLSD_ON);
    const std::string error = "error:" + std::to_string(CE_FRAME);
    if (handler) {
      EXPECT_EQ(events, (std::vector<std::string>{"data:one", first, error, second, "data:two"}));
      EXPECT_EQ(MasksSet(*device),
                (std::vector<DWORD>{EV_ERR | EV_CTS | EV_DSR | EV_RLSD | EV_RING}));
    } else {
      EXPECT_EQ(events, (std::vector<std::string>{"data:one", error, "data:two"}));
      EXPECT_EQ(MasksSet(*device), (std::vector<DWORD>{EV_ERR}));
    }
    EXPECT_FALSE(hungUp) << "a modem-line change is never an unexpected comm event";
  }
}

// Set while open, the handler has the mask gain the modem-line events at once; cleared, they go
// again. The wait each change ends is no event, and no reason to end the thread.
TEST(ControlLines, AHandlerSetOrClearedWhileOpenChangesTheMaskAtOnce) {
  auto device = SimDevice::Register("sim:modem-later");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:modem-later");
  std::vector<std::string> events;
  bool hungUp = false;
  line.SetOnReceiveData([&](void* b, std::uint16_t n) {
    events.push_back("data:" + std::string(static_cast<char*>(b), n));
  });
  line.SetOnRequestHangup([&](TObject*) { hungUp = true; });
  ASSERT_TRUE(line.OpenPort());
  ASSERT_TRUE(device->WaitForCommEventPending(10000));
  line.SetOnModemLines([&](DWORD status) { events.push_back("lines:" + std::to_string(status)); });
  ASSERT_TRUE(device->WaitForCalls("WaitCommEvent", 2, 10000)) << "waiting again after the change";
  device->SetModemLines(MS_CTS_ON);
  ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 1; }));
  ASSERT_TRUE(device->WaitForCalls("WaitCommEvent", 3, 10000)) << "waiting again after it";
  line.SetOnModemLines(nullptr);
  ASSERT_TRUE(device->WaitForCalls("WaitCommEvent", 4, 10000));
  device->SetModemLines(0);
  device->Feed("after");
  ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 2; }));
  line.ClosePort();
  test::PumpUntil([] { return false; }, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"lines:" + std::to_string(MS_CTS_ON), "data:after"}));
  const DWORD modem = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
  EXPECT_EQ(MasksSet(*device), (std::vector<DWORD>{EV_ERR, EV_ERR | modem, EV_ERR}));
  EXPECT_FALSE(hungUp);
}

// What the properties ask of an opening reaches the device's DCB and control lines; without a
// choice the opening leaves them as it always did.
TEST(ControlLines, FlowControlAndTheControlLinesAtOpeningReachTheDevice) {
  struct Case {
    const char* name;
    TFlowControl flow;
    bool dtr, rts;
    DWORD ctsFlow, outX, rtsControl;
    SimDevice::ControlLines controls;
  };
  const Case cases[] = {
      {"no choice", fcDeviceDefault, true, true, 0, 0, RTS_CONTROL_ENABLE, {true, true, false}},
      {"none, DTR off", fcNone, false, true, 0, 0, RTS_CONTROL_ENABLE, {false, true, false}},
      {"XON/XOFF, RTS off", fcXonXoff, true, false, 0, 1, RTS_CONTROL_ENABLE, {true, false, false}},
      // RTS is the flow control's: RtsAtOpen does not lower it.
      {"RTS/CTS", fcRtsCts, true, false, 1, 0, RTS_CONTROL_HANDSHAKE, {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = SimDevice::Register("sim:flow");
    TSerialLine line(nullptr);
    line.SetCommPort("sim:flow");
    line.SetFlowControl(c.flow);
    line.SetDtrAtOpen(c.dtr);
    line.SetRtsAtOpen(c.rts);
    ASSERT_TRUE(line.OpenPort());
    const DCB dcb = device->State();
    EXPECT_EQ(dcb.fOutxCtsFlow, c.ctsFlow);
    EXPECT_EQ(dcb.fOutX, c.outX);
    EXPECT_EQ(dcb.fInX, c.outX);
    EXPECT_EQ(dcb.fRtsControl, c.rtsControl);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
    EXPECT_TRUE(device->Controls() == c.controls);
    EXPECT_TRUE(line.SettingsTaken());
    const TLineSettings& actual = line.ActualLine();
    EXPECT_EQ(actual.Flow, c.flow == fcDeviceDefault ? fcNone : c.flow);
    EXPECT_EQ(actual.DtrOn, c.controls.dtr);
    EXPECT_EQ(actual.RtsOn, c.controls.rts);
    EXPECT_EQ(line.DtrAtOpenError(), 0u);
    EXPECT_EQ(line.RtsAtOpenError(), 0u);
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
}

// Under RTS/CTS the device holds what is sent while CTS is off, and lets it go once CTS is on.
TEST(ControlLines, RtsCtsHoldsSendingWhileCtsIsOff) {
  auto device = SimDevice::Register("sim:cts");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:cts");
  line.SetFlowControl(fcRtsCts);
  ASSERT_TRUE(line.OpenPort());
  ASSERT_TRUE(line.SendData("held", 4));
  ASSERT_TRUE(device->WaitForWritePending(10000));
  EXPECT_TRUE(device->Written().empty());
  device->SetModemLines(MS_CTS_ON);
  ASSERT_TRUE(device->WaitForWritten(4, 10000));
  const std::vector<std::uint8_t> written = device->Written();
  EXPECT_EQ(std::string(written.begin(), written.end()), "held");
  line.ClosePort();
}

// The operations while open: each reaches the device, and the line set again is read back.
TEST(ControlLines, TheLineAndItsControlLinesAreSetWhileOpen) {
  auto device = SimDevice::Register("sim:ops");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:ops");
  ASSERT_TRUE(line.OpenPort());
  EXPECT_EQ(line.SetDtrLine(false), 0u);
  EXPECT_FALSE(line.ActualLine().DtrOn);
  EXPECT_EQ(line.SetRtsLine(false), 0u);
  EXPECT_EQ(line.SetBreakLine(true), 0u);
  EXPECT_TRUE((device->Controls() == SimDevice::ControlLines{false, false, true}));
  EXPECT_EQ(line.SetBreakLine(false), 0u);
  EXPECT_EQ(line.SetDtrLine(true), 0u);
  EXPECT_TRUE((device->Controls() == SimDevice::ControlLines{true, false, false}));
  EXPECT_TRUE(line.ActualLine().DtrOn);
  EXPECT_FALSE(line.ActualLine().RtsOn);

  device->SetModemLines(MS_CTS_ON | MS_RING_ON);
  DWORD status = 0;
  EXPECT_EQ(line.ReadModemStatus(&status), 0u);
  EXPECT_EQ(status, DWORD{MS_CTS_ON | MS_RING_ON});

  line.SetBaudRate(57600);
  line.SetParity(pEven);
  line.SetFlowControl(fcXonXoff);  // properties only store: the device has what the opening gave
  EXPECT_EQ(device->State().BaudRate, 9600u);
  EXPECT_TRUE(line.ApplyLineSettings());
  EXPECT_EQ(device->State().BaudRate, 57600u);
  EXPECT_EQ(line.ActualLine().BaudRate, 57600u);
  EXPECT_EQ(line.ActualLine().Parity, pEven);
  EXPECT_EQ(line.ActualLine().Flow, fcXonXoff);
  EXPECT_FALSE(line.ActualLine().RtsOn) << "setting the line keeps what RTS was left at";
  line.ClosePort();

  EXPECT_FALSE(line.ApplyLineSettings()) << "not open";
  EXPECT_EQ(line.SetDtrLine(true), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_EQ(line.SetBreakLine(true), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_EQ(line.ReadModemStatus(&status), DWORD{ERROR_INVALID_HANDLE});
}

// Each operation's failure is its error, never a success; a refused DTR or RTS at opening is
// told and the opening goes on.
TEST(ControlLines, FailuresOfTheOperationsAreTheirErrors) {
  auto device = SimDevice::Register("sim:refusing");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:refusing");
  line.SetDtrAtOpen(false);
  line.SetRtsAtOpen(false);
  InjectFault(Fault{FaultKind::EscapeCommFunction, ERROR_TIMEOUT, 0, 2});
  ASSERT_TRUE(line.OpenPort());
  EXPECT_EQ(line.DtrAtOpenError(), DWORD{ERROR_TIMEOUT});
  EXPECT_EQ(line.RtsAtOpenError(), DWORD{ERROR_TIMEOUT});
  EXPECT_TRUE(line.ActualLine().DtrOn) << "not lowered: still as the opening raised it";
  EXPECT_TRUE((device->Controls() == SimDevice::ControlLines{true, true, false}));

  struct Case {
    const char* name;
    FaultKind kind;
    DWORD error;
    std::function<DWORD()> call;
  };
  DWORD status = 0;
  const Case cases[] = {
      {"DTR", FaultKind::EscapeCommFunction, ERROR_NOT_SUPPORTED,
       [&] { return line.SetDtrLine(false); }},
      {"RTS", FaultKind::EscapeCommFunction, ERROR_GEN_FAILURE,
       [&] { return line.SetRtsLine(false); }},
      {"break", FaultKind::EscapeCommFunction, ERROR_TIMEOUT,
       [&] { return line.SetBreakLine(true); }},
      {"modem status", FaultKind::GetCommModemStatus, ERROR_NOT_READY,
       [&] { return line.ReadModemStatus(&status); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InjectFault(Fault{c.kind, c.error});
    EXPECT_EQ(c.call(), c.error);
  }
  EXPECT_TRUE((device->Controls() == SimDevice::ControlLines{true, true, false}));
  EXPECT_TRUE(line.ActualLine().DtrOn);

  line.SetBaudRate(19200);
  InjectFault(Fault{FaultKind::SetCommState, ERROR_INVALID_PARAMETER});
  EXPECT_FALSE(line.ApplyLineSettings());
  EXPECT_EQ(line.SettingsError(), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_TRUE(line.ActualLine().Known);
  EXPECT_EQ(line.ActualLine().BaudRate, 9600u) << "the line keeps what it had";
  EXPECT_TRUE(line.ApplyLineSettings());
  EXPECT_EQ(line.SettingsError(), 0u);
  EXPECT_EQ(line.ActualLine().BaudRate, 19200u);
  line.ClosePort();
}

// A pseudo-terminal has no modem lines: each request says so, and an opening that asks DTR and
// RTS off opens all the same.
TEST(ControlLines, ADeviceWithoutModemLinesSaysSoAndStillOpens) {
  test::PtyPair pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.SlavePath());
  line.SetDtrAtOpen(false);
  line.SetRtsAtOpen(false);
  line.SetOnModemLines([](DWORD) { ADD_FAILURE() << "a pseudo-terminal has no modem lines"; });
  ASSERT_TRUE(line.OpenPort());
  EXPECT_EQ(line.DtrAtOpenError(), DWORD{ERROR_NOT_SUPPORTED});
  EXPECT_EQ(line.RtsAtOpenError(), DWORD{ERROR_NOT_SUPPORTED});
  EXPECT_EQ(line.SetDtrLine(true), DWORD{ERROR_NOT_SUPPORTED});
  EXPECT_EQ(line.SetBreakLine(true), DWORD{ERROR_NOT_SUPPORTED});
  DWORD status = 0;
  EXPECT_EQ(line.ReadModemStatus(&status), DWORD{ERROR_NOT_SUPPORTED});
  std::string received;
  line.SetOnReceiveData(
      [&](void* b, std::uint16_t n) { received.append(static_cast<char*>(b), n); });
  ASSERT_TRUE(pty.Send("still reads"));
  ASSERT_TRUE(test::PumpUntil([&] { return received == "still reads"; }));
  line.ClosePort();
}

// XON/XOFF by its behaviour on a pseudo-terminal: a received XOFF (0x13) is the line's, not
// data, and holds what is sent until XON (0x11) comes.
TEST(ControlLines, XonXoffHoldsSendingFromXoffUntilXon) {
  test::PtyPair pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.SlavePath());
  line.SetFlowControl(fcXonXoff);
  std::string received;
  line.SetOnReceiveData(
      [&](void* b, std::uint16_t n) { received.append(static_cast<char*>(b), n); });
  ASSERT_TRUE(line.OpenPort());
  EXPECT_TRUE(line.SettingsTaken());
  EXPECT_EQ(line.ActualLine().Flow, fcXonXoff);
  // The marker comes after the XOFF: once it is here, the XOFF has been acted on.
  ASSERT_TRUE(pty.Send(std::string("\x13") + "mark"));
  ASSERT_TRUE(test::PumpUntil([&] { return received == "mark"; })) << received;
  ASSERT_TRUE(line.SendData("held", 4));
  pollfd readable{pty.MasterFd(), POLLIN, 0};
  EXPECT_EQ(poll(&readable, 1, 300), 0) << "sent while the far end said XOFF";
  ASSERT_TRUE(pty.Send("\x11"));
  const std::vector<std::uint8_t> came = pty.Receive(4);
  EXPECT_EQ(std::string(came.begin(), came.end()), "held");
  line.ClosePort();
}

// A pseudo-terminal keeps no parity: through a device server (ser2net answers SET-PARITY) 8E1
// is asked while open and read back from the server's answers.
TEST(ControlLines, EightE1IsSetWhileOpenAndReadBackThroughADeviceServer) {
  test::PtyPair served;
  test::Ser2netServer server(served.SlavePath());
  ASSERT_TRUE(server.Started()) << server.Output();
  TSerialLine line(nullptr);
  line.SetCommPort(server.Url());
  ASSERT_TRUE(line.OpenPort());
  EXPECT_EQ(line.ActualLine().Parity, pNone);
  line.SetBaudRate(19200);
  line.SetByteSize(8);
  line.SetParity(pEven);
  line.SetStopBits(sb1_0);
  EXPECT_TRUE(line.ApplyLineSettings()) << line.SettingsError();
  const TLineSettings& actual = line.ActualLine();
  EXPECT_EQ(actual.BaudRate, 19200u);
  EXPECT_EQ(actual.ByteSize, 8u);
  EXPECT_EQ(actual.Parity, pEven);
  EXPECT_EQ(actual.StopBits, sb1_0);
  line.ClosePort();
}

}  // namespace

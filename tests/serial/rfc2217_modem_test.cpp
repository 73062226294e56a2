// rfc2217:// modem lines against scripted servers: the state unknown until the server first
// reports it, the events its reports raise, and DTR, RTS and break requests answered, answered
// otherwise or left unanswered, as they come on the wire.
#include <gtest/gtest.h>
#include <platform/winapi.h>

#include <algorithm>
#include <thread>

#include "serial/rfc2217_script.h"
#include "serial/url_io.h"
#include "support/tcp_peer.h"

using namespace serial_test;

namespace {

constexpr DWORD kBoundMs = 10000;
constexpr std::uint8_t kSetControl = 5, kNotifyModemState = 7, kSetModemStateMask = 11;
constexpr std::uint8_t kServer = 100;

Bytes8 ComPortBytes(std::uint8_t code, Bytes8 value) {
  Bytes8 s;
  TelnetSession::EncodeComPort(code, value.data(), value.size(), &s);
  return s;
}

// Reads what the client sends into *seen until `what` is in it; false when it went quiet first.
bool ReceiveUntil(test::TcpPeer& peer, const Bytes8& what, Bytes8* seen) {
  while (std::search(seen->begin(), seen->end(), what.begin(), what.end()) == seen->end()) {
    const Bytes8 more = peer.ReceiveSome();
    if (more.empty()) return false;
    seen->insert(seen->end(), more.begin(), more.end());
  }
  return true;
}

class Rfc2217ModemTest : public ::testing::Test {
 protected:
  // `answerOpening`: the server also answers the open's DTR and RTS requests.
  void Open(bool answerOpening) {
    Bytes8 script = AcceptingServer();
    if (answerOpening) {
      for (std::uint8_t state : {8, 11}) {
        const Bytes8 answer = ComPortBytes(kServer + kSetControl, {state});
        script.insert(script.end(), answer.begin(), answer.end());
      }
    }
    ASSERT_EQ(OpenAgainst(peer_, script, &port_, false), ERROR_SUCCESS);
    ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }

  test::TcpPeer peer_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(Rfc2217ModemTest, TheStateIsUnknownUntilTheServerReportsItAndEachReportRaisesItsEvents) {
  Open(false);
  Bytes8 seen;
  EXPECT_TRUE(ReceiveUntil(peer_, ComPortBytes(kSetModemStateMask, {0xFF}), &seen))
      << "the open asks for every modem-state report";
  DWORD status = 0;
  SetLastError(0);
  EXPECT_FALSE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

  ASSERT_TRUE(SetCommMask(port_, EV_CTS | EV_DSR | EV_RLSD | EV_RING));
  struct Case {
    std::uint8_t report;
    DWORD events;
    DWORD status;
  } cases[] = {
      // The first report: its state is no change (nothing was known), its delta bits are.
      {0x30 | 0x01, EV_CTS, MS_CTS_ON | MS_DSR_ON},
      // DCD comes on, a ring has ended; CTS and DSR as they were.
      {0xB0 | 0x08 | 0x04, EV_RLSD | EV_RING, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
      // Everything off, told by the state alone.
      {0x00, EV_CTS | EV_DSR | EV_RLSD, 0},
      // The ring indicator on: a change of its line.
      {0x40, EV_RING, MS_RING_ON},
  };
  for (const Case& c : cases) {
    OverlappedOp wait;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(port_, &mask, &wait.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    peer_.Send(ComPortBytes(kServer + kNotifyModemState, {c.report}));
    ASSERT_TRUE(wait.WaitEnded(kBoundMs)) << int{c.report};
    ASSERT_TRUE(ResultOf(port_, wait).ok);
    EXPECT_EQ(mask, c.events) << int{c.report};
    ASSERT_TRUE(GetCommModemStatus(port_, &status)) << GetLastError();
    EXPECT_EQ(status, c.status) << int{c.report};
  }
}

TEST_F(Rfc2217ModemTest, AReportTheMaskDoesNotAskForLeavesTheWaitToTheData) {
  Open(false);
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR | EV_RING));
  OverlappedOp wait;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(port_, &mask, &wait.ov));
  Bytes8 script = ComPortBytes(kServer + kNotifyModemState, {0x10 | 0x01});  // CTS only
  script.push_back('k');
  peer_.Send(script);
  ASSERT_TRUE(wait.WaitEnded(kBoundMs));
  ASSERT_TRUE(ResultOf(port_, wait).ok);
  EXPECT_EQ(mask, DWORD{EV_RXCHAR});
  EXPECT_EQ(ReadAll(port_, 1), Bytes("k"));
}

TEST_F(Rfc2217ModemTest, ControlRequestsAreDoneWhenTheServerAnswersWithTheStateAsked) {
  Open(true);
  // Past the open's own DTR and RTS requests (RTS goes last), so the first case answers its
  // own request, not the open's.
  Bytes8 opening;
  ASSERT_TRUE(ReceiveUntil(peer_, ComPortBytes(kSetControl, {11}), &opening));
  struct Case {
    DWORD function;
    std::uint8_t request;
    Bytes8 answer;  // the server's reply once it has the request
    DWORD error;
  } cases[] = {
      {SETDTR, 8, ComPortBytes(105, {8}), ERROR_SUCCESS},
      {CLRDTR, 9, ComPortBytes(105, {9}), ERROR_SUCCESS},
      {CLRRTS, 12, ComPortBytes(105, {12}), ERROR_SUCCESS},
      {SETRTS, 11, ComPortBytes(105, {11}), ERROR_SUCCESS},
      {SETBREAK, 5, ComPortBytes(105, {5}), ERROR_SUCCESS},
      {CLRBREAK, 6, ComPortBytes(105, {6}), ERROR_SUCCESS},
      // Another line's answer, or flow control's, is not this one's.
      {CLRDTR, 9,
       [] {
         Bytes8 s = ComPortBytes(105, {11});
         const Bytes8 flow = ComPortBytes(105, {1}), mine = ComPortBytes(105, {9});
         s.insert(s.end(), flow.begin(), flow.end());
         s.insert(s.end(), mine.begin(), mine.end());
         return s;
       }(),
       ERROR_SUCCESS},
      // The line stays as it was: the device cannot do it.
      {SETBREAK, 5, ComPortBytes(105, {6}), ERROR_NOT_SUPPORTED},
      {SETDTR, 8, ComPortBytes(105, {9}), ERROR_NOT_SUPPORTED},
      // No answer within the bound: as an unanswered line setting.
      {SETRTS, 11, {}, ERROR_TIMEOUT},
  };
  for (const Case& c : cases) {
    bool asked = false;
    std::thread server([&] {
      Bytes8 seen;
      asked = ReceiveUntil(peer_, ComPortBytes(kSetControl, {c.request}), &seen);
      if (!c.answer.empty()) peer_.Send(c.answer);
    });
    SetLastError(0);
    const BOOL ok = EscapeCommFunction(port_, c.function);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    server.join();
    EXPECT_TRUE(asked) << int{c.request};
    EXPECT_EQ(error, c.error) << int{c.request};
  }
}

TEST_F(Rfc2217ModemTest, AnAnswerStillOwedToTheOpeningIsNotTakenForTheNextRequests) {
  Open(false);  // the open's DTR request is answered only now, after ours went out
  std::thread server([&] {
    Bytes8 seen;
    if (!ReceiveUntil(peer_, ComPortBytes(kSetControl, {9}), &seen)) return;
    Bytes8 answers = ComPortBytes(105, {8});  // the open's
    answers.push_back('a');                   // data in between are kept
    const Bytes8 mine = ComPortBytes(105, {9});
    answers.insert(answers.end(), mine.begin(), mine.end());
    peer_.Send(answers);
  });
  EXPECT_TRUE(EscapeCommFunction(port_, CLRDTR)) << GetLastError();
  server.join();
  EXPECT_EQ(ReadAll(port_, 1), Bytes("a"));
}

TEST_F(Rfc2217ModemTest, AServerGoneDuringARequestIsTheDeviceGone) {
  Open(true);
  std::thread server([&] {
    Bytes8 seen;
    ReceiveUntil(peer_, ComPortBytes(kSetControl, {5}), &seen);
    peer_.CloseConnection();
  });
  EXPECT_FALSE(EscapeCommFunction(port_, SETBREAK));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  server.join();
}

}  // namespace

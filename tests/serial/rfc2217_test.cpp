// rfc2217:// against Debian's ser2net in front of a pseudo-terminal (the line's settings read
// back on the master), against scripted servers for what ser2net cannot show (line-state
// notifications from a real UART, refusals, silence), and the Telnet decoding on its own.
#include <gtest/gtest.h>
#include <platform/winapi.h>
#include <termios.h>

#include <algorithm>
#include <thread>

#include "serial/net/telnet_session.h"
#include "serial/rfc2217_script.h"
#include "serial/url_io.h"
#include "support/pty_pair.h"
#include "support/ser2net_server.h"
#include "support/tcp_peer.h"
#include "support/tty_speed.h"

using namespace serial_test;
using platform::serial::net::ComPortMessage;
using platform::serial::net::TelnetSession;
namespace telnet = platform::serial::net::telnet;

namespace {

class Rfc2217Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Started()) << server_.Output();
    port_ = OpenPort(server_.Url());
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError() << " " << server_.Output();
    ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }
  tcflag_t MasterFlags() {
    termios t{};
    EXPECT_EQ(tcgetattr(pty_.MasterFd(), &t), 0);
    return t.c_cflag;
  }

  test::PtyPair pty_;
  test::Ser2netServer server_{pty_.SlavePath()};
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(Rfc2217Test, TheSettingsReachTheFarLineAndAreReportedBack) {
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port_, &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u) << "what the server's line has";
  EXPECT_EQ(dcb.ByteSize, 8);
  // A pseudo-terminal keeps CS8 without parity whatever is asked (the kernel's pty driver
  // forces them), so on the master only the speed and the stop bits can be seen; data bits and
  // parity come back in the server's answers, which GetCommState reports.
  struct Case {
    DWORD speed;
    BYTE size, parity, stop;
    bool cstopb;
  } cases[] = {
      {19200, 7, EVENPARITY, TWOSTOPBITS, true},
      {115200, 8, NOPARITY, ONESTOPBIT, false},
      {300, 6, ODDPARITY, ONESTOPBIT, false},
      {57600, 5, MARKPARITY, ONESTOPBIT, false},
  };
  for (const Case& c : cases) {
    dcb.BaudRate = c.speed;
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    ASSERT_TRUE(SetCommState(port_, &dcb)) << c.speed << " " << GetLastError();
    EXPECT_EQ(test::TtyOutputSpeed(pty_.MasterFd()), c.speed);
    EXPECT_EQ((MasterFlags() & CSTOPB) != 0, c.cstopb) << c.speed;
    DCB back{};
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.BaudRate, c.speed);
    EXPECT_EQ(back.ByteSize, c.size);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stop);
  }
  // ser2net leaves 1.5 stop bits unanswered: the server did not answer in time, and the line
  // keeps what was last confirmed.
  dcb.StopBits = ONE5STOPBITS;
  EXPECT_FALSE(SetCommState(port_, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  DCB back{};
  ASSERT_TRUE(GetCommState(port_, &back));
  EXPECT_EQ(back.StopBits, ONESTOPBIT);
  EXPECT_EQ(back.BaudRate, 57600u);
}

// ser2net in front of a pseudo-terminal (which has no modem lines) leaves the opening's DTR
// and RTS requests unanswered, and answers what is asked after them: neither is reported on.
TEST_F(Rfc2217Test, DtrAndRtsTheServerLeavesUnansweredAreNotReportedOn) {
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port_, &dcb));
  dcb.BaudRate = 19200;
  ASSERT_TRUE(SetCommState(port_, &dcb)) << GetLastError();
  DCB back{};
  ASSERT_TRUE(GetCommState(port_, &back));
  EXPECT_EQ(back.fDtrControl, DTR_CONTROL_DISABLE);
  EXPECT_EQ(back.fRtsControl, RTS_CONTROL_DISABLE);
}

TEST_F(Rfc2217Test, EveryByteValueGoesBothWaysUnchanged) {
  const Bytes8 all = AllByteValues();
  ASSERT_TRUE(WriteAll(port_, all));
  EXPECT_EQ(pty_.Receive(all.size()), all);
  pty_.Send(all);
  EXPECT_EQ(ReadAll(port_, all.size()), all);
  // A block much larger than a chunk, 0xFF-heavy, the far end reading as it comes.
  Bytes8 big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = i % 3 ? 0xFF : static_cast<std::uint8_t>(i);
  Bytes8 got;
  std::thread far([&] { got = pty_.Receive(big.size()); });
  EXPECT_TRUE(WriteAll(port_, big));
  far.join();
  EXPECT_TRUE(got == big) << got.size();
}

TEST_F(Rfc2217Test, PurgeDropsWhatHasArrivedAndNotBeenRead) {
  pty_.Send("stale bytes");
  EXPECT_EQ(ReadAll(port_, 1), Bytes("s"));  // the rest came with it, unread
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR));
  pty_.Send("fresh");
  EXPECT_EQ(ReadAll(port_, 5), Bytes("fresh"));
  ASSERT_TRUE(WriteAll(port_, Bytes("still sends")));
  EXPECT_EQ(pty_.Receive(11), Bytes("still sends"));
}

// ---------------------------------------------------------------------------------------------
// Scripted servers

TEST(Rfc2217Server, LineStateNotificationsAreLineErrors) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  ASSERT_TRUE(SetCommMask(port, EV_ERR));
  struct Case {
    std::uint8_t state;
    DWORD errors;
  } cases[] = {{0x08, CE_FRAME},
               {0x04, CE_RXPARITY},
               {0x02, CE_OVERRUN},
               {0x10 | 0x08, CE_BREAK | CE_FRAME}};
  for (const Case& c : cases) {
    OverlappedOp event;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(port, &mask, &event.ov));
    Bytes8 note;
    TelnetSession::EncodeComPort(106, &c.state, 1, &note);
    peer.Send(note);
    ASSERT_TRUE(event.WaitEnded()) << int{c.state};
    EXPECT_TRUE(ResultOf(port, event).ok);
    EXPECT_EQ(mask, EV_ERR);
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port, &errors, nullptr));
    EXPECT_EQ(errors & ~CE_BREAK & ~CE_FRAME & ~CE_RXPARITY & ~CE_OVERRUN, 0u);
    EXPECT_EQ(errors, c.errors) << int{c.state};
  }
  CloseHandle(port);
}

TEST(Rfc2217Server, PurgesOfAServerThatDoesNotAnswerThemStillDropWhatCame) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  ASSERT_TRUE(SetIntervalTimeouts(port, 250));
  for (int round = 0; round < 2; ++round) {  // the first waits out its bound, the next does not
    peer.Send("stale");
    EXPECT_EQ(ReadAll(port, 1), Bytes("s")) << round;
    ASSERT_TRUE(PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR));
    peer.Send("fresh");
    EXPECT_EQ(ReadAll(port, 5), Bytes("fresh")) << round;
  }
  CloseHandle(port);
}

TEST(Rfc2217Server, ServersThatWillNotServeFailTheOpen) {
  struct Case {
    const char* what;
    Bytes8 script;
    bool close;
    DWORD error;
  } cases[] = {
      {"refuses the option",
       {telnet::kIac, telnet::kDont, telnet::kComPort},
       false,
       ERROR_BAD_NET_RESP},
      {"closes at once (its device is busy)",
       {'b', 'u', 's', 'y', '\r', '\n'},
       true,
       ERROR_NETNAME_DELETED},
      {"says nothing", {}, false, ERROR_TIMEOUT},
  };
  for (const Case& c : cases) {
    test::TcpPeer peer;
    HANDLE port = INVALID_HANDLE_VALUE;
    EXPECT_EQ(OpenAgainst(peer, c.script, &port, c.close), c.error) << c.what;
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  }
}

TEST(Rfc2217Server, ASpeedTheServerDoesNotTakeIsRefused) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 18200;
  std::thread server([&] {
    // Once the last of the four requests has come (after what the open sent), the server
    // answers that the line stays at 9600.
    const Bytes8 speed = {telnet::kIac, telnet::kSb, telnet::kComPort, 1, 0, 0, 0x47, 0x18};
    const Bytes8 stop = {telnet::kIac, telnet::kSb, telnet::kComPort, 4, 1, telnet::kIac};
    Bytes8 seen;
    for (;;) {
      const auto at = std::search(seen.begin(), seen.end(), speed.begin(), speed.end());
      if (at != seen.end() && std::search(at, seen.end(), stop.begin(), stop.end()) != seen.end()) {
        break;
      }
      const Bytes8 more = peer.Receive(1, 10000);
      if (more.empty()) return;
      seen.insert(seen.end(), more.begin(), more.end());
    }
    Bytes8 answers = AcceptingServer();
    answers.erase(answers.begin(), answers.begin() + 9);
    peer.Send(answers);
  });
  EXPECT_FALSE(SetCommState(port, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  server.join();
  DCB back{};
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.BaudRate, 9600u) << "what the server says the line has";
  CloseHandle(port);
}

// Bytes that come while the port waits for the server's answers to new settings are read off
// the connection by that wait: a read already pending gets them when the settings are taken.
TEST(Rfc2217Server, BytesThatCameDuringASettingsWaitReachAPendingRead) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  OverlappedOp read;
  std::uint8_t buffer[4];
  DWORD n = 0;
  ASSERT_FALSE(ReadFile(port, buffer, sizeof buffer, &n, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 19200;
  std::thread server([&] {
    if (!ReceiveUntilTheSettingsAreAsked(peer)) return;
    Bytes8 script = {'l', 'a', 't', 'e'};
    AppendLineAnswers({0, 0, 0x4B, 0x00}, &script);
    peer.Send(script);
  });
  EXPECT_TRUE(SetCommState(port, &dcb)) << GetLastError();
  server.join();
  ASSERT_TRUE(read.WaitEnded());
  const Outcome outcome = ResultOf(port, read);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(Bytes8(buffer, buffer + outcome.count), (Bytes8{'l', 'a', 't', 'e'}));
  CloseHandle(port);
}

// New settings while a long write fills the connection: the requests queue behind the data,
// and must still leave while the port waits for their answers.
TEST(Rfc2217Server, SettingsQueuedBehindAFullConnectionStillLeave) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  const Bytes8 block(16 << 20, 'x');  // more than both sockets' buffers hold
  OverlappedOp write;
  DWORD n = 0;
  ASSERT_FALSE(WriteFile(port, block.data(), static_cast<DWORD>(block.size()), &n, &write.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 19200;
  std::thread server([&] {
    if (!ReceiveUntilTheSettingsAreAsked(peer)) return;
    Bytes8 answers;
    AppendLineAnswers({0, 0, 0x4B, 0x00}, &answers);
    peer.Send(answers);
  });
  EXPECT_TRUE(SetCommState(port, &dcb)) << GetLastError();
  server.join();
  CloseHandle(port);  // ends the write the server no longer reads
}

// ---------------------------------------------------------------------------------------------
// The Telnet decoding on its own

struct Decoded {
  Bytes8 data, reply;
  std::vector<std::pair<std::uint8_t, Bytes8>> messages;
  bool operator==(const Decoded&) const = default;
};

Decoded Decode(const Bytes8& stream, std::size_t piece) {
  TelnetSession session;
  Bytes8 offers;
  session.Start(&offers);
  Decoded d;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    Bytes8 data(n);
    std::vector<ComPortMessage> messages;
    data.resize(session.Feed(stream.data() + at, n, data.data(), &d.reply, &messages));
    d.data.insert(d.data.end(), data.begin(), data.end());
    for (auto& m : messages) d.messages.emplace_back(m.code, m.value);
  }
  return d;
}

TEST(TelnetSession, DecodingDoesNotDependOnWhereTheStreamIsCut) {
  using namespace telnet;
  const Bytes8 stream = {kIac, kWill, kBinary,        // asked for: silent
                         'a',  kIac,  kIac,     'b',  // an escaped 0xFF
                         kIac, kWill, kEcho,          // refused: DONT ECHO
                         kIac, kDo,   kComPort,       // our offer taken: silent
                         kIac, kDo,   24,             // unknown: WONT
                         kIac, kSb,   kComPort, 101,  0,
                         0,    kIac,  kIac,     0,    kIac,
                         kSe,  // 65280 baud
                         '\r', 0,     'c',      kIac, 241 /* NOP */,
                         'd'};
  const Decoded whole = Decode(stream, stream.size());
  EXPECT_EQ(whole.data, (Bytes8{'a', 0xFF, 'b', '\r', 0, 'c', 'd'})) << "binary: CR NUL stays";
  EXPECT_EQ(whole.reply, (Bytes8{kIac, kDont, kEcho, kIac, kWont, 24}));
  ASSERT_EQ(whole.messages.size(), 1u);
  EXPECT_EQ(whole.messages[0], (std::pair<std::uint8_t, Bytes8>{101, {0, 0, 0xFF, 0}}));
  for (std::size_t piece : {1, 2, 3, 7}) EXPECT_EQ(Decode(stream, piece), whole) << piece;

  Bytes8 encoded;
  const Bytes8 all = AllByteValues(1);
  TelnetSession::EncodeData(all.data(), all.size(), true, &encoded);
  EXPECT_EQ(encoded.size(), all.size() + std::count(all.begin(), all.end(), 0xFF));
  // The server's side answered WILL BINARY in no message here, so CR NUL would be stripped:
  // decode with a session whose server side is binary.
  TelnetSession session;
  Bytes8 offers, reply;
  session.Start(&offers);
  std::vector<ComPortMessage> messages;
  const Bytes8 binaryOn = {kIac, kWill, kBinary};
  Bytes8 none(3);
  session.Feed(binaryOn.data(), 3, none.data(), &reply, &messages);
  Bytes8 back(encoded.size());
  back.resize(session.Feed(encoded.data(), encoded.size(), back.data(), &reply, &messages));
  EXPECT_EQ(back, all);
}

TEST(TelnetSession, OutsideBinaryModeCrNulIsABareCr) {
  TelnetSession session;  // nothing agreed: the server's side is not binary
  const Bytes8 stream = {'a', '\r', 0, 'b', '\r', '\n'};
  Bytes8 data(stream.size()), reply;
  std::vector<ComPortMessage> messages;
  data.resize(session.Feed(stream.data(), stream.size(), data.data(), &reply, &messages));
  EXPECT_EQ(data, (Bytes8{'a', '\r', 'b', '\r', '\n'}));
  Bytes8 encoded;
  const Bytes8 cr = {'\r', 0xFF};
  TelnetSession::EncodeData(cr.data(), cr.size(), false, &encoded);
  EXPECT_EQ(encoded, (Bytes8{'\r', 0, 0xFF, 0xFF}));
}

}  // namespace

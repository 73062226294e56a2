// The component end to end on ports named by URL: loop://, socket:// to a test's TCP peer,
// rfc2217:// to ser2net in front of a pseudo-terminal, and the log line a bad name leaves.
#include <comm/Log.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/vcl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "serial/rfc2217_script.h"
#include "support/files.h"
#include "support/pty_pair.h"
#include "support/pump.h"
#include "support/ser2net_server.h"
#include "support/tcp_peer.h"
#include "support/tty_speed.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Opens a TSerialLine on URL names and compares the bytes seen at both ends, using a loopback, a
// plain TCP peer and a ser2net server as the far side. The fixture's callbacks collect bursts and
// hang-ups, and the tests pump messages until the expected number is there. The tests on closing
// under a flood and on the log of a failed opening build their own line, the first in an inner
// block so that the line is gone before its server stops.
Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

class UrlLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line.SetOnReceiveData([this](void* b, std::uint16_t n) {
      auto* p = static_cast<std::uint8_t*>(b);
      bursts.emplace_back(p, p + n);
    });
    line.SetOnRequestHangup([this](TObject*) { ++hangups; });
  }
  void TearDown() override {
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
  bool WaitForBursts(std::size_t n) {
    return test::PumpUntil([&] { return bursts.size() >= n; });
  }

  TSerialLine line{nullptr};
  std::vector<Bytes> bursts;
  int hangups = 0;
};

TEST_F(UrlLineTest, LoopEchoesWhatIsSentAsOneBurst) {
  line.SetCommPort("loop://");
  ASSERT_TRUE(line.OpenPort());
  // Ten bytes with a control code and 0xFF among them, all of which must come back unchanged. The
  // space after \x05 also ends the hex escape.
  const std::string sent = std::string("\x05 PESO?\xFF\r\n", 10);
  ASSERT_TRUE(line.SendData(sent.data(), static_cast<std::uint16_t>(sent.size())));
  ASSERT_TRUE(WaitForBursts(1));
  ASSERT_TRUE(line.SendData("again", 5));
  ASSERT_TRUE(WaitForBursts(2));
  EXPECT_EQ(bursts, (std::vector<Bytes>{ToBytes(sent), ToBytes("again")}));
}

TEST_F(UrlLineTest, SocketCarriesEnqAndTheReply) {
  test::TcpPeer peer;
  line.SetCommPort(peer.Url("socket"));
  ASSERT_TRUE(line.OpenPort());
  // Called after OpenPort has returned: the connection is completed by the listening socket before
  // anyone accepts it.
  ASSERT_TRUE(peer.Accept());
  const std::uint8_t enq = 0x05;
  ASSERT_TRUE(line.SendData(&enq, 1));
  EXPECT_EQ(peer.Receive(1), Bytes{0x05});
  peer.Send("0042.17 kg\r\n");
  ASSERT_TRUE(WaitForBursts(1));
  EXPECT_EQ(bursts[0], ToBytes("0042.17 kg\r\n"));
  peer.CloseConnection();
  ASSERT_TRUE(test::PumpUntil([&] { return hangups >= 1; }));
}

TEST_F(UrlLineTest, AReplySentRightBeforeTheServerClosesIsDeliveredThenTheHangUp) {
  test::TcpPeer peer;
  line.SetCommPort(peer.Url("socket"));
  ASSERT_TRUE(line.OpenPort());
  ASSERT_TRUE(peer.Accept());
  peer.Send("reply\r\n");
  peer.CloseConnection();
  ASSERT_TRUE(test::PumpUntil([&] { return hangups >= 1; }));
  // Joined before comparing, since the test fixes the order of reply and hang-up but not the
  // number of bursts.
  Bytes got;
  for (const Bytes& b : bursts) got.insert(got.end(), b.begin(), b.end());
  EXPECT_EQ(got, ToBytes("reply\r\n")) << "the reply comes before the hang-up";
  EXPECT_EQ(hangups, 1);
}

TEST_F(UrlLineTest, Rfc2217SetsTheFarLineCarriesBytesAndReportsTheServerGoing) {
  test::PtyPair pty;
  test::Ser2netServer server(pty.SlavePath());
  ASSERT_TRUE(server.Started()) << server.Output();
  line.SetCommPort(server.Url());
  line.SetBaudRate(19200);
  line.SetStopBits(sb2_0);
  ASSERT_TRUE(line.OpenPort());
  EXPECT_EQ(test::TtyOutputSpeed(pty.MasterFd()), 19200u);
  termios t{};
  ASSERT_EQ(tcgetattr(pty.MasterFd(), &t), 0);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);

  const std::uint8_t enq = 0x05;
  ASSERT_TRUE(line.SendData(&enq, 1));
  EXPECT_EQ(pty.Receive(1), Bytes{0x05});
  // 0xFF is the telnet escape byte, which RFC 2217 connections double on the wire. Two in a row
  // must therefore arrive as exactly two.
  const Bytes reply = {'P', 0xFF, 0xFF, 'x', '\r', '\n'};
  pty.Send(reply);
  ASSERT_TRUE(WaitForBursts(1));
  EXPECT_EQ(bursts[0], reply);

  server.Kill();
  ASSERT_TRUE(test::PumpUntil([&] { return hangups >= 1; }));
  EXPECT_NO_THROW(line.ClosePort());
  EXPECT_FALSE(line.IsOpen());
}

// A server that floods the line and never answers a purge must not hold the closing (on the
// user-interface thread) past its bound: the flood lasts for as long as the closing does.
TEST(UrlClosing, AServerThatFloodsAndLeavesPurgesUnansweredDoesNotHoldTheClosing) {
  for (const std::string scheme : {"rfc2217", "socket"}) {
    test::TcpPeer peer;
    std::atomic<bool> stop{false};
    std::thread server([&] {
      if (!peer.Accept()) return;
      if (scheme == "rfc2217") {
        peer.Send(serial_test::AcceptingServer());
        if (!serial_test::ReceiveUntilTheSettingsAreAsked(peer)) return;
        Bytes answers;
        // The four bytes are the speed in big-endian order: 0x2580 is 9600, the value set on the
        // line below. Without these answers the opening would not get its settings confirmed.
        serial_test::AppendLineAnswers({0, 0, 0x25, 0x80}, &answers);
        peer.Send(answers);
      }
      // Large writes, so the far end finds more waiting at every read.
      const Bytes flood(1 << 20, 'f');
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      peer.Flood(
          [&](Bytes* chunk) {
            // Past the 30 seconds the chunk is left as it was passed in. That limit lies far above
            // the 5 seconds allowed for closing.
            if (std::chrono::steady_clock::now() < end) *chunk = flood;
          },
          stop);
    });
    // Declared outside the block because the line's callback refers to it and must not outlive it.
    std::uint64_t received = 0;
    {
      TSerialLine line(nullptr);
      line.SetOnReceiveData([&](void*, std::uint16_t n) { received += n; });
      line.SetCommPort(peer.Url(scheme));
      line.SetBaudRate(9600);
      line.SetByteSize(8);
      line.SetStopBits(sb1_0);
      ASSERT_TRUE(line.OpenPort()) << scheme;
      // More than 1 MiB has arrived by then, so the flood is really running when the closing is
      // timed.
      ASSERT_TRUE(test::PumpUntil([&] { return received > (1u << 20); })) << scheme;
      const auto start = std::chrono::steady_clock::now();
      line.ClosePort();
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("[ bound    ] %s: ClosePort under a flood took %.2f s\n", scheme.c_str(), took);
      EXPECT_LT(took, 5.0) << scheme;
      EXPECT_FALSE(line.IsOpen());
    }
    // Set only after the line has been closed and destroyed; set earlier, the flood could end
    // during the closing being measured.
    stop = true;
    server.join();
    test::PumpUntil([] { return false; }, 0);
  }
}

TEST(UrlOpenFailure, TheLogSaysWhyTheNameCouldNotBeOpened) {
  test::TempDir dir;
  TSerialLine line(nullptr);
  line.SetCommPort("socket://127.0.0.1");
  line.SetCommsLogFileName(dir.File("comm.log"));
  try {
    line.OpenPort();
    ADD_FAILURE() << "opened";
  } catch (const ECommsError& e) {
    EXPECT_STREQ(e.what(), "Erro ao abril a porta");
  }
  EXPECT_FALSE(line.IsOpen());
  line.SetCommsLogFileName("");
  // The exception carries only the general text, while the log names the cause: the URL has no
  // port number. The system message ends in its own line break, which is why the closing quote
  // stands on a new line.
  EXPECT_EQ(test::ReadWholeFile(dir.File("comm.log")),
            "CreateFile: GetLastError returned: \"The format of the specified network name is "
            "invalid.\r\n\"\r\n");
}

}  // namespace

// The component end to end over kernel pseudo-terminals: the test (or a real peer program)
// is the far end of the line.
#include <comm/Log.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/vcl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>

#include "support/files.h"
#include "support/peer_process.h"
#include "support/pty_pair.h"
#include "support/pump.h"
#include "support/tty_speed.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs a TSerialLine over pseudo-terminals, with the test reading and writing at the master end
// while the line holds the slave end. The fixture's callbacks append what arrives to shared
// members, and the tests wait on those members through test::PumpUntil before they compare bytes.
// Two tests stand outside the fixture and build their own line: one tries names that must fail to
// open, the other talks to a separate Python process.
class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line.SetCommPort(pty->SlavePath());
    line.SetOnReceiveData([this](void* b, std::uint16_t n) {
      auto* p = static_cast<std::uint8_t*>(b);
      bursts.emplace_back(p, p + n);
      total += n;
    });
    line.SetOnRequestHangup([this](TObject*) { ++hangups; });
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so bursts and hangups would be gone before the line
    // if its closing were left to its destructor. The pump that follows takes what is already
    // queued while they still exist.
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
  bool WaitForBursts(std::size_t n, DWORD timeoutMs = 10000) {
    return test::PumpUntil([&] { return bursts.size() >= n; }, timeoutMs);
  }
  static Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

  // Held by pointer so that a test can replace the pair and keep the same component. Declared
  // before the line, it also outlives it.
  std::unique_ptr<test::PtyPair> pty = std::make_unique<test::PtyPair>();
  TSerialLine line{nullptr};
  std::vector<Bytes> bursts;
  std::size_t total = 0;
  int hangups = 0;
};

TEST_F(PtyLineTest, EnqPutsExactlyOneByteOnTheLineAndTheReplyIsOneBurst) {
  ASSERT_TRUE(line.OpenPort());
  const std::uint8_t enq = 0x05;
  ASSERT_TRUE(line.SendData(&enq, 1));
  EXPECT_EQ(pty->Receive(1), Bytes{0x05});
  pty->Send("0042.17 kg\r\n");
  ASSERT_TRUE(WaitForBursts(1));
  line.ClosePort();
  // Takes what the closing left queued, so that an extra burst would show up in the comparison
  // below.
  test::PumpUntil([] { return false; }, 0);
  EXPECT_EQ(bursts, std::vector<Bytes>{ToBytes("0042.17 kg\r\n")});
  EXPECT_EQ(pty->Receive(1, 200), Bytes{}) << "nothing but the one byte was sent";
}

TEST_F(PtyLineTest, BurstsArriveWholeAndInOrder) {
  ASSERT_TRUE(line.OpenPort());
  // The explicit length 6 keeps the zero byte; built from the literal alone, the string would end
  // at "sec".
  const std::vector<std::string> sent = {"first", std::string("sec\0nd", 6), "third\r\n"};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    pty->Send(sent[i]);
    // Waiting for each burst before the next send keeps them apart; sent back to back, two could
    // arrive as one.
    ASSERT_TRUE(WaitForBursts(i + 1));
  }
  std::vector<Bytes> expected;
  for (const auto& s : sent) expected.push_back(ToBytes(s));
  EXPECT_EQ(bursts, expected);
}

TEST_F(PtyLineTest, ALongBurstArrivesInPiecesOfAtMost2048) {
  ASSERT_TRUE(line.OpenPort());
  Bytes sent(5000);
  std::iota(sent.begin(), sent.end(), 0);
  pty->Send(sent);
  ASSERT_TRUE(WaitForBursts(3));
  std::vector<std::size_t> sizes;
  Bytes joined;
  for (const auto& b : bursts) {
    sizes.push_back(b.size());
    joined.insert(joined.end(), b.begin(), b.end());
  }
  // 5000 bytes fill two pieces of 2048, 4096 together, and leave 904 for the last.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2048, 2048, 904}));
  EXPECT_EQ(joined, sent);
}

TEST_F(PtyLineTest, TenMegabytesOfRandomDataArriveOnceAndInOrder) {
  ASSERT_TRUE(line.OpenPort());
  Bytes sent(10 * 1024 * 1024);
  std::mt19937 random(20261220);
  for (auto& b : sent) b = static_cast<std::uint8_t>(random());
  std::thread peer([&] { pty->Send(sent); });
  bool all = test::PumpUntil([&] { return total >= sent.size(); }, 120000);
  // Joined before the assertion, because ASSERT_TRUE returns from the test on failure and
  // destroying a joinable std::thread ends the program.
  peer.join();
  ASSERT_TRUE(all) << total << " of " << sent.size();
  Bytes joined;
  joined.reserve(sent.size());
  for (const auto& b : bursts) {
    EXPECT_LE(b.size(), 2048u);
    joined.insert(joined.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(joined == sent);
}

TEST_F(PtyLineTest, WritesOf65535BytesArriveComplete) {
  ASSERT_TRUE(line.OpenPort());
  Bytes first(65535), second(65535);
  std::mt19937 random(7);
  for (auto& b : first) b = static_cast<std::uint8_t>(random());
  // Continues the same random sequence, so the two blocks differ and a swapped or repeated block
  // would fail the comparison.
  for (auto& b : second) b = static_cast<std::uint8_t>(random());
  ASSERT_TRUE(line.SendData(first.data(), 65535));
  ASSERT_TRUE(line.SendData(second.data(), 65535));
  Bytes got = pty->Receive(2 * 65535);
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(got == expected) << got.size();
}

TEST_F(PtyLineTest, TheFarEndClosingAsksForHangupAndTheComponentRecovers) {
  ASSERT_TRUE(line.OpenPort());
  pty->Send("before");
  ASSERT_TRUE(WaitForBursts(1));
  pty->CloseMaster();
  ASSERT_TRUE(test::PumpUntil([&] { return hangups >= 1; }));
  // A hang-up is only a request: the port stays open until ClosePort is called.
  EXPECT_TRUE(line.IsOpen());
  EXPECT_NO_THROW(line.ClosePort());
  EXPECT_FALSE(line.IsOpen());
  // A new line on the same component.
  pty = std::make_unique<test::PtyPair>();
  line.SetCommPort(pty->SlavePath());
  ASSERT_TRUE(line.OpenPort());
  pty->Send("after");
  ASSERT_TRUE(WaitForBursts(2));
  EXPECT_EQ(bursts.back(), ToBytes("after"));
}

TEST_F(PtyLineTest, OpenCloseAndOpenAgainOnTheSameComponent) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(line.OpenPort()) << round;
    ASSERT_TRUE(line.SendData("?", 1));
    EXPECT_EQ(pty->Receive(1), ToBytes("?"));
    pty->Send("round " + std::to_string(round));
    // bursts keeps growing across the openings, so round 0 waits for one burst and round 2 for
    // three.
    ASSERT_TRUE(WaitForBursts(static_cast<std::size_t>(round) + 1));
    line.ClosePort();
    line.ClosePort();
  }
  EXPECT_EQ(bursts.back(), ToBytes("round 2"));
}

TEST_F(PtyLineTest, TheSpeedReachesTheLineOnlyAtTheNextOpening) {
  line.SetBaudRate(9600);
  ASSERT_TRUE(line.OpenPort());
  // Both ends of a pseudo-terminal share one set of terminal settings, so the master shows the
  // speed set through the slave.
  EXPECT_EQ(test::TtyOutputSpeed(pty->MasterFd()), 9600u);
  line.SetBaudRate(18200);
  EXPECT_EQ(test::TtyOutputSpeed(pty->MasterFd()), 9600u);
  line.ClosePort();
  ASSERT_TRUE(line.OpenPort());
  EXPECT_EQ(test::TtyOutputSpeed(pty->MasterFd()), 18200u);
}

TEST_F(PtyLineTest, APortAlreadyOpenIsNotOpenedAgain) {
  ASSERT_TRUE(line.OpenPort());
  TSerialLine other(nullptr);
  other.SetCommPort(pty->SlavePath());
  EXPECT_THROW(other.OpenPort(), ECommsError) << "opened exclusively";
  EXPECT_FALSE(other.IsOpen());
}

TEST(PtyOpenFailures, NamesThatAreNoSerialPortFailClearlyAndLeaveItClosed) {
  test::TempDir dir;
  const std::string regular = dir.File("plain.txt");
  std::ofstream(regular) << "not a port";
  struct Case {
    std::string port;
    std::vector<std::string> texts;  // what the failure may be reported as
  };
  // A missing path and a directory fail in the opening itself, while a regular file and /dev/null
  // are refused as no comm handle. The texts are compared whole, trailing space included.
  const std::vector<Case> cases = {
      {dir.File("no-such-device"), {"Erro ao abril a porta"}},
      {regular, {"File handle is not a comm handle. "}},
      {dir.Path(), {"Erro ao abril a porta"}},
      // A character device that is not a terminal answers no serial call: not a port either.
      {"/dev/null", {"File handle is not a comm handle. "}},
  };
  TSerialLine line(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    line.SetCommPort(c.port);
    try {
      line.OpenPort();
      ADD_FAILURE() << "opened";
    } catch (const ECommsError& e) {
      EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), e.Message), c.texts.end()) << e.Message;
    }
    EXPECT_FALSE(line.IsOpen());
    EXPECT_NO_THROW(line.ClosePort());
  }
}

// A real peer: socat joins two pseudo-terminals, and a pyserial program on the other end
// answers ENQ the way an instrument would.
TEST(PtyPeer, APyserialInstrumentAnswersEnq) {
  const char* python = "/usr/bin/python3";
  struct stat st {};
  ASSERT_EQ(stat("/usr/bin/socat", &st), 0) << "socat is installed by tools/bootstrap";
  ASSERT_EQ(stat(python, &st), 0);
  test::TempDir dir;
  const std::string ours = dir.File("ours"), theirs = dir.File("theirs");
  test::PeerProcess socat({"/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + ours,
                           "pty,raw,echo=0,link=" + theirs});
  // socat logs this once both of its ends are open, so both links exist before anything uses them.
  ASSERT_TRUE(socat.WaitForOutput("starting data transfer loop", 10000)) << socat.Output();
  // "ready" is printed only after the port is open, so the ENQ is not sent too early. The reply
  // carries the received byte in hex: 0x05 becomes "ENQ 05 OK". The last read keeps the program,
  // and so its end of the line, open for up to 20 seconds after the answer.
  const std::string script =
      "import serial, sys\n"
      "s = serial.Serial(sys.argv[1], 9600, timeout=20)\n"
      "print('ready', flush=True)\n"
      "b = s.read(1)\n"
      "s.write(b'ENQ ' + b.hex().encode() + b' OK\\r\\n'); s.flush()\n"
      "print('answered', flush=True)\n"
      "s.read(1)\n";
  test::PeerProcess instrument({python, "-c", script, theirs});
  ASSERT_TRUE(instrument.WaitForOutput("ready", 10000)) << instrument.Output();

  TSerialLine line(nullptr);
  std::vector<std::string> bursts;
  line.SetOnReceiveData(
      [&](void* b, std::uint16_t n) { bursts.emplace_back(static_cast<char*>(b), n); });
  line.SetCommPort(ours);
  ASSERT_TRUE(line.OpenPort());
  const std::uint8_t enq = 0x05;
  ASSERT_TRUE(line.SendData(&enq, 1));
  ASSERT_TRUE(test::PumpUntil([&] { return !bursts.empty(); }));
  EXPECT_TRUE(instrument.WaitForOutput("answered", 10000));
  line.ClosePort();
  EXPECT_EQ(bursts, std::vector<std::string>{"ENQ 05 OK\r\n"});
}

}  // namespace

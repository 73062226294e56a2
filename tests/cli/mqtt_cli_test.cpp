// comunicacao-cli --mqtt end to end: the program on a kernel pseudo-terminal whose far end the
// test plays, a real mosquitto broker, and a subscriber that sees what the broker delivers.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cli_process.h"
#include "mqtt_broker.h"
#include "support/pty_pair.h"
#include "support/tcp_peer.h"

namespace {

using test::CliProcess;
using test::MqttBroker;
using test::MqttSubscriber;

// The seq of every PREFIX/rx message the subscriber has seen, in the order seen.
std::vector<long> RxSeqs(const MqttSubscriber& subscriber, const std::string& prefix) {
  std::vector<long> seqs;
  // For the prefix lab, the line lab/rx {"seq":5,"port":... is read from just after the colon, and
  // atol stops at the comma: 5. A frame delivered twice is listed twice.
  const std::string start = prefix + "/rx {\"seq\":";
  for (const std::string& line : subscriber.Lines())
    if (line.starts_with(start)) seqs.push_back(std::atol(line.c_str() + start.size()));
  return seqs;
}

std::vector<std::string> LinesOn(const MqttSubscriber& subscriber, const std::string& topic) {
  std::vector<std::string> payloads;
  // The space after the topic makes the match exact, so lab/rx does not pick up a longer topic
  // that begins the same way. From "lab/status online" the payload is "online".
  for (const std::string& line : subscriber.Lines())
    if (line.starts_with(topic + " ")) payloads.push_back(line.substr(topic.size() + 1));
  return payloads;
}

// Holds the pseudo-terminal that plays the instrument. As a fixture member it outlives the
// programs a test body starts, so the far end does not vanish while one of them still runs.
class CliMqttTest : public ::testing::Test {
 protected:
  // Puts the device and the URL ahead of the test's own options and returns once the program says
  // its port is open, so bytes sent afterwards find a reader. It does not wait for the broker; a
  // test that needs the connection waits for that message itself.
  std::unique_ptr<CliProcess> Start(const std::string& url, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {instrument.SlavePath(), "--mqtt", url});
    auto cli = std::make_unique<CliProcess>(args);
    EXPECT_TRUE(cli->WaitForStderr(" open at ")) << cli->Stderr();
    return cli;
  }

  test::PtyPair instrument;
};

// Runs forty NMEA frames through the broker and checks each kind of message the subscriber gets.
// The subscriber is there before the program starts, so it sees the status go online as well as
// offline. --count 40 ends the run by itself, with exit code 0.
TEST_F(CliMqttTest, FramesArriveInOrderAsJsonWithStatusAndLine) {
  MqttBroker broker;
  MqttSubscriber subscriber(broker, "lab/#");
  auto cli = Start(broker.Url("lab"), {"--frame", "nmea", "--count", "40", "--speed", "19200",
                                       "--parity", "even", "--controls"});
  ASSERT_TRUE(cli->WaitForStderr("mqtt: connected to ")) << cli->Stderr();
  // Good sentences, and one whose check is wrong: its verdict says so.
  for (int i = 1; i <= 39; ++i) instrument.Send("$GPTXT,01," + std::to_string(i) + "*00\r\n");
  // Sent in two pieces that must come out as one frame. The check is the XOR of the characters
  // between $ and *: GPTXT gives 4F, the quote (22) makes it 6D and the backslash (5C) makes it
  // 31, the value sent next.
  instrument.Send("$GPTXT\"\\*");
  instrument.Send("31\r\n");
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  // The program has ended, but its messages may still be on their way through the broker. The
  // lists below are read only after this closing status has come.
  ASSERT_TRUE(subscriber.WaitFor("lab/status offline")) << cli->Stderr();

  std::vector<long> want;
  for (long i = 1; i <= 40; ++i) want.push_back(i);
  EXPECT_EQ(RxSeqs(subscriber, "lab"), want);
  const std::vector<std::string> rx = LinesOn(subscriber, "lab/rx");
  ASSERT_EQ(rx.size(), 40u);
  // {"seq":1,"port":"/dev/pts/N","time":"2026-12-21T06:13:18.123Z","gap_ms":null,...
  const std::string& first = rx[0];
  const std::string port = "{\"seq\":1,\"port\":\"" + instrument.SlavePath() + "\",\"time\":\"";
  ASSERT_TRUE(first.starts_with(port)) << first;
  const std::string time = first.substr(port.size(), 24);
  EXPECT_EQ(time.size(), 24u);
  // A d stands for any digit; every other character must match itself. The cast keeps isdigit
  // within the values it accepts.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  for (std::size_t i = 0; i < time.size(); ++i)
    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                                : time[i] == shape[i])
        << time;
  // No frame came before the first, so its gap is null. The XOR of GPTXT,01,1 is 7F, not the 00
  // that was sent, hence the bad check.
  EXPECT_EQ(first.substr(port.size() + 24),
            R"(","gap_ms":null,"hex":"24 47 50 54 58 54 2C 30 31 2C 31 2A 30 30 0D 0A",)"
            R"("text":"$GPTXT,01,1*00<CR><LF>","verdict":"bad check"})");
  const std::size_t gap = rx[1].find("\"gap_ms\":");
  ASSERT_NE(gap, std::string::npos) << rx[1];
  // 9 is the length of "gap_ms": with its quotes and colon. A null here would read as 0.0 and fail
  // the comparison, so this also shows that the second frame has a gap.
  EXPECT_GT(std::atof(rx[1].c_str() + gap + 9), 0.0) << rx[1];
  // Quote and backslash escaped in the text; the check matches.
  EXPECT_NE(rx[39].find(R"("text":"$GPTXT\"\\*31<CR><LF>","verdict":"good"})"), std::string::npos)
      << rx[39];
  const std::vector<std::string> status = LinesOn(subscriber, "lab/status");
  EXPECT_EQ(status, (std::vector<std::string>{"online", "offline"}));
  // What the pty holds, not the even parity asked of it.
  EXPECT_EQ(LinesOn(subscriber, "lab/line"), std::vector<std::string>{"19200 bit/s, 8N1"});
}

TEST_F(CliMqttTest, BytesPublishedToTxReachTheFarEnd) {
  MqttBroker broker;
  auto cli = Start(broker.Url("scale/7"));
  ASSERT_TRUE(cli->WaitForStderr("mqtt: connected to ")) << cli->Stderr();
  test::TempDir dir;
  // The length is given because the payload holds a zero byte, at which a plain C string would end
  // after two of the six bytes.
  const std::string payload("\x05P\x00\xff\r\n", 6);
  std::ofstream(dir.File("tx"), std::ios::binary) << payload;
  // The payload goes through a file, since a command-line argument cannot carry a zero byte.
  ASSERT_TRUE(test::RunShell("/usr/bin/mosquitto_pub -q 1 -h 127.0.0.1 -p " +
                             std::to_string(broker.Port()) + " -t scale/7/tx -f " +
                             dir.File("tx")));
  const std::vector<std::uint8_t> got = instrument.Receive(payload.size());
  EXPECT_EQ(std::string(got.begin(), got.end()), payload);
  cli->Signal(SIGTERM);
  // A run ended by a signal exits with 128 plus its number, as shells report it: 143 for SIGTERM.
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGTERM) << cli->Stderr();
}

// SIGKILL cannot be caught, so the program has no chance to publish its own offline status. What
// the subscriber sees is the will the broker holds for the connection and publishes when it
// breaks.
TEST_F(CliMqttTest, AKilledProgramLeavesItsLastWill) {
  MqttBroker broker;
  MqttSubscriber subscriber(broker, "lab/status");
  auto cli = Start(broker.Url("lab"));
  ASSERT_TRUE(subscriber.WaitFor("lab/status online")) << cli->Stderr();
  cli->Signal(SIGKILL);
  EXPECT_TRUE(subscriber.WaitFor("lab/status offline")) << subscriber.Lines().size();
  // Retained: a subscriber that comes later learns it too.
  MqttSubscriber later(broker, "lab/status");
  EXPECT_TRUE(later.WaitFor("lab/status offline"));
}

// The broker goes away while frames come: they wait in the queue (10000 frames) and go once
// it is back; beyond the queue's bound the oldest are dropped, and their count published.
struct Outage {
  int frames;  // sent while the broker is down
  // How many of those frames the queue lets go, the oldest first; 0 when all of them fit.
  long dropped;
};

class CliMqttOutageTest : public CliMqttTest, public ::testing::WithParamInterface<Outage> {};

// The waits of one test share its time: each takes at most its own bound and what is left,
// so a slow run ends at the wait that ran out, named, before ctest's limit for every test
// (120 s, tests/CMakeLists.txt) cuts it off unsaid. The rest of that limit is the teardown's.
class Budget {
 public:
  explicit Budget(std::chrono::seconds total) : end_(Clock::now() + total) {}
  // The wait to pass on: with 5 seconds left, Ms(10000) gives 5000. Once the time is used up it
  // gives 0, never a negative number.
  int Ms(int most) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    return static_cast<int>(std::clamp<long>(left.count(), 0, most));
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

// Stops the broker, overfills or partly fills the program's queue, starts the broker again and
// compares the sequence numbers delivered with those that should have survived. The steps wait on
// the program's stderr, so the broker does not come back before the queue has reached its expected
// size.
TEST_P(CliMqttOutageTest, FramesWaitForTheBrokerAndOverflowIsCounted) {
  const Outage outage = GetParam();
  // The waits inside the broker's constructor, Stop and Start do not take their bounds from this
  // budget, but the time they use still counts against it.
  const Budget budget(std::chrono::seconds(95));
  MqttBroker broker;
  MqttSubscriber subscriber(broker, "lab/#");
  auto cli = Start(broker.Url("lab"), {"--frame", "line", "--line-end", "lf", "--stats"});
  cli->DiscardStdout();
  ASSERT_TRUE(cli->WaitForStderr("mqtt: connected to ", 1, budget.Ms(10000)));
  for (int i = 1; i <= 5; ++i) instrument.Send("before " + std::to_string(i) + "\n");
  // The first five frames are through before the broker stops, so the queue figure below is about
  // frames sent during the outage.
  ASSERT_TRUE(subscriber.WaitFor("\"seq\":5,", budget.Ms(10000))) << cli->Stderr();

  broker.Stop();
  // Frames are sent only after the program has noticed the loss; sent earlier, some could still go
  // out on the old connection.
  ASSERT_TRUE(cli->WaitForStderr("mqtt: lost the connection", 1, budget.Ms(10000)));
  std::string lines;
  for (int i = 1; i <= outage.frames; ++i) lines += "while down " + std::to_string(i) + "\n";
  instrument.Send(lines);
  const long total = 5 + outage.frames;
  // With 12000 frames and 2000 dropped, 10000 are queued, and 10005 published in the end, counting
  // the five from before. With 500 and none dropped, the figures are 500 and 505.
  const std::string queued = std::to_string(outage.frames - outage.dropped) + " queued";
  ASSERT_TRUE(cli->WaitForStderr(queued, 1, budget.Ms(20000)));
  broker.Start();
  ASSERT_TRUE(cli->WaitForStderr("mqtt: reconnected to ", 1, budget.Ms(20000)));
  ASSERT_TRUE(cli->WaitForStderr(std::to_string(total - outage.dropped) + " frames published", 1,
                                 budget.Ms(30000)));

  // At least once: a frame in flight at the loss may come twice, but none is missing.
  std::set<long> want;
  for (long i = 1; i <= 5; ++i) want.insert(i);
  // Frames are numbered before they are dropped, so the loss shows as a gap right after the first
  // five: with 2000 dropped of 12000, the numbers 6 to 2005 are absent and 2006 to 12005 are
  // wanted.
  for (long i = 6 + outage.dropped; i <= total; ++i) want.insert(i);
  // Filled by the condition below each time it is looked at, so after a timeout it still holds the
  // last state for the report of what is missing.
  std::set<long> seen;
  EXPECT_TRUE(subscriber.WaitUntil(
      [&] {
        const std::vector<long> seqs = RxSeqs(subscriber, "lab");
        // A set, because a frame may be delivered twice; repeats must not count against the
        // comparison.
        seen = std::set<long>(seqs.begin(), seqs.end());
        return seen == want;
      },
      "every frame's seq", budget.Ms(20000)));
  std::vector<long> missing;
  // set_difference needs sorted input, which both sets give.
  std::set_difference(want.begin(), want.end(), seen.begin(), seen.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first "
                               << (missing.empty() ? 0 : missing.front());
  // With nothing missing, equal sizes also rule out frames that should have been dropped.
  EXPECT_EQ(seen.size(), want.size());
  if (outage.dropped > 0) {
    EXPECT_TRUE(
        subscriber.WaitFor("lab/dropped " + std::to_string(outage.dropped), budget.Ms(10000)));
    EXPECT_TRUE(cli->WaitForStderr(", " + std::to_string(outage.dropped) + " dropped", 1,
                                   budget.Ms(10000)));
  } else {
    // Nothing lost, nothing announced: the topic must stay silent rather than carry a 0.
    EXPECT_TRUE(LinesOn(subscriber, "lab/dropped").empty());
  }
  cli->Signal(SIGINT);
  EXPECT_EQ(cli->WaitForExit(budget.Ms(10000)), 128 + SIGINT) << cli->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Outages, CliMqttOutageTest,
                         // The queue holds 10000 frames: 12000 drop the oldest 2000.
                         ::testing::Values(Outage{500, 0}, Outage{12000, 2000}),
                         [](const auto& info) {
                           return info.param.dropped == 0 ? std::string("WithinTheQueue")
                                                          : std::string("BeyondTheQueue");
                         });

// Options to add after the device, and the error expected for them, without the program's name
// before it and the pointer to --help after it, which the test adds.
struct BadCommandLine {
  std::vector<std::string> args;
  const char* error;
};

class CliMqttBadCommandLineTest : public ::testing::TestWithParam<BadCommandLine> {};

// The whole of stderr is compared, so a second message or a changed hint fails too. Exit code 2
// marks a bad command line, apart from the 1 of a run that failed.
TEST_P(CliMqttBadCommandLineTest, IsRefusedWithAClearError) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.begin(), "/dev/null");
  CliProcess cli(args);
  EXPECT_EQ(cli.WaitForExit(), 2);
  EXPECT_EQ(cli.Stderr(), std::string("comunicacao-cli: ") + GetParam().error +
                              " (see comunicacao-cli --help)\n");
}

// A case for each rule of the URL and of the options that depend on it. The errors about the URL
// itself quote it as typed, so a changed URL here needs the same change in its message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliMqttBadCommandLineTest,
    ::testing::Values(
        BadCommandLine{{"--mqtt", "http://host/p"},
                       "--mqtt: 'http://host/p': the URL must start with mqtt:// or mqtts://"},
        BadCommandLine{{"--mqtt", "mqtt://host"},
                       "--mqtt: 'mqtt://host': the URL has no topic prefix (mqtt://host/prefix)"},
        BadCommandLine{{"--mqtt", "mqtt://meter:pw@host/p"},
                       "--mqtt: 'mqtt://meter:pw@host/p': a password cannot be given in the URL; "
                       "use --mqtt-password-file or COMUNICACAO_MQTT_PASSWORD"},
        BadCommandLine{{"--mqtt", "mqtt://host:99999/p"},
                       "--mqtt: 'mqtt://host:99999/p': '99999' is not a port number from 1 to "
                       "65535"},
        BadCommandLine{{"--mqtt", "mqtt://:1883/p"},
                       "--mqtt: 'mqtt://:1883/p': the URL has no host"},
        BadCommandLine{{"--mqtt", "mqtt://host/lab/#"},
                       "--mqtt: 'mqtt://host/lab/#': the topic prefix cannot hold the wildcards "
                       "+ or #"},
        BadCommandLine{{"--mqtt", "mqtt://host/p", "--mqtt-ca", "ca.pem"},
                       "--mqtt-ca is for an mqtts:// URL"},
        BadCommandLine{{"--mqtt", "mqtt://host/p", "--mqtt-password-file", "pw"},
                       "--mqtt-password-file needs a user in the URL (mqtt://USER@HOST/PREFIX)"},
        BadCommandLine{{"--stats"}, "--stats is for --mqtt"}));

// A refused login must end the run with code 1: no --timeout or --count is given that would end it
// otherwise.
TEST_F(CliMqttTest, ARefusedLoginEndsTheRunWithTheBrokersReason) {
  MqttBroker broker({.login = true, .tls = false, .certificates = {}});
  test::TempDir dir;
  std::ofstream(dir.File("wrong")) << "guess\n";
  CliProcess cli({instrument.SlavePath(), "--mqtt", broker.Url("lab", "meter"),
                  "--mqtt-password-file", dir.File("wrong")});
  EXPECT_EQ(cli.WaitForExit(), 1);
  EXPECT_NE(cli.Stderr().find("comunicacao-cli: mqtt: 127.0.0.1:" + std::to_string(broker.Port()) +
                              " refused the connection: Connection Refused: not authorised.\n"),
            std::string::npos)
      << cli.Stderr();
}

TEST_F(CliMqttTest, TheRightPasswordFromAFileOrTheEnvironmentLogsIn) {
  MqttBroker broker({.login = true, .tls = false, .certificates = {}});
  test::TempDir dir;
  // The line ends in a newline that is not part of the password; the login works only if the
  // program leaves it out.
  std::ofstream(dir.File("right")) << "s3cret\n";
  {
    CliProcess cli({instrument.SlavePath(), "--mqtt", broker.Url("lab", "meter"),
                    "--mqtt-password-file", dir.File("right"), "--timeout", "30"});
    EXPECT_TRUE(cli.WaitForStderr("mqtt: connected to ")) << cli.Stderr();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitForExit(), 128 + SIGTERM);
  }
  // Set just before the program starts, since a child takes its environment from the test process,
  // and removed right after so that programs started later do not inherit the password.
  setenv("COMUNICACAO_MQTT_PASSWORD", "s3cret", 1);
  CliProcess cli({instrument.SlavePath(), "--mqtt", broker.Url("lab", "meter")});
  unsetenv("COMUNICACAO_MQTT_PASSWORD");
  EXPECT_TRUE(cli.WaitForStderr("mqtt: connected to ")) << cli.Stderr();
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.WaitForExit(), 128 + SIGTERM);
}

TEST_F(CliMqttTest, TlsWithTheGivenCaPublishesAndAnUnknownCaIsSaid) {
  MqttBroker broker({.login = false, .tls = true, .certificates = {}});
  MqttSubscriber subscriber(broker, "lab/rx");
  auto cli = Start(broker.Url("lab"), {"--mqtt-ca", broker.CaFile(), "--count", "1"});
  ASSERT_TRUE(cli->WaitForStderr("mqtt: connected to ")) << cli->Stderr();
  instrument.Send("over TLS\r\n");
  EXPECT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  // No --frame is given here, and the line end appears as the JSON escape \n, unlike the <CR><LF>
  // of the NMEA frames.
  EXPECT_TRUE(subscriber.WaitFor("\"text\":\"over TLS\\n\"")) << cli->Stderr();

  // The system's store does not know the test's CA: the handshake fails, and that is said.
  auto untrusted = Start(broker.Url("lab"), {"--timeout", "3"});
  EXPECT_TRUE(untrusted->WaitForStderr("certificate verify failed")) << untrusted->Stderr();
  EXPECT_EQ(untrusted->WaitForExit(), 1)
      << "no broker ever accepted the run: " << untrusted->Stderr();
  // Looked at after the exit, when no later message can still turn up.
  EXPECT_EQ(untrusted->Stderr().find("mqtt: connected"), std::string::npos);
}

TEST_F(CliMqttTest, FramesTheBrokerNeverTookAreCountedAndFailTheRun) {
  const test::TcpPeer::RefusingPort refusing;  // nobody answers there
  auto cli =
      Start("mqtt://127.0.0.1:" + std::to_string(refusing.Port()) + "/lab", {"--count", "2"});
  instrument.Send("one\r\n");
  // The second frame is sent only once the first has been printed, so the two cannot run together
  // into one; --count 2 and the number in the error depend on that.
  ASSERT_TRUE(cli->WaitForStdoutLines(1)) << cli->Stderr();
  instrument.Send("two\r\n");
  EXPECT_EQ(cli->WaitForExit(), 1);
  EXPECT_NE(cli->Stderr().find("comunicacao-cli: mqtt: 2 frames were not published (the broker "
                               "did not take them within 2 s)\n"),
            std::string::npos)
      << cli->Stderr();
  // The missing broker does not hold back the program's normal output: both frames are still
  // printed.
  EXPECT_EQ(cli->StdoutLines(), (std::vector<std::string>{"one", "two"}));
}

TEST(CliMqttHelpTest, EveryLineOfHelpFitsEightyColumns) {
  CliProcess cli({"--help"});
  ASSERT_EQ(cli.WaitForExit(), 0);
  EXPECT_NE(cli.Stdout().find("--mqtt=URL"), std::string::npos);
  // The size counts bytes, which equals columns as long as the help text is plain ASCII.
  for (const std::string& line : cli.StdoutLines()) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace

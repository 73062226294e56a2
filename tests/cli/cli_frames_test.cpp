// comunicacao-cli with --frame, --send-every and --append-check, end to end on a kernel
// pseudo-terminal whose far end the test plays as the instrument: an NMEA talker, an SCPI-like
// instrument, an STX…ETX scale, a Modbus RTU slave.
#include <frames/checks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "support/files.h"
#include "support/pty_pair.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;
using test::CliProcess;

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class CliFramesTest : public ::testing::Test {
 protected:
  std::unique_ptr<CliProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), instrument.SlavePath());
    auto cli = std::make_unique<CliProcess>(args);
    EXPECT_TRUE(cli->WaitForStderr(" open at ")) << cli->Stderr();
    return cli;
  }

  test::PtyPair instrument;
};

// A talker at 4800 bit/s sending seven sentences a second never pauses for a burst's gap:
// without framing its output is cut anywhere. Each sentence is its own good frame here,
// whatever the gap.
class CliNmeaTest : public CliFramesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliNmeaTest, EverySentenceOfAPacedTalkerIsItsOwnFrame) {
  std::vector<std::string> args = {"--speed", "4800", "--frame", "nmea", "--count", "35"};
  if (*GetParam() != '\0') args.insert(args.end(), {"--gap", GetParam()});
  auto cli = Start(args);
  std::vector<std::string> sentences;
  for (int i = 0; i < 35; ++i) {
    const std::string body = "$GPGGA,1235" + std::to_string(10 + i) +
                             ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    sentences.push_back(frames::WithCheck(frames::AppendedCheck::kNmea, body));
  }
  // Five seconds, so the 2048-byte reads end inside sentences and their rest waits in the
  // next read for seconds. Paced as the line would carry them: 8N1 at 4800 bit/s is 480
  // characters a second; seven sentences a second, in pieces of 8 characters, each when its
  // time on the line comes.
  const auto characterTime = std::chrono::microseconds(1000000 / 480);
  const auto sentenceTime = std::chrono::microseconds(1000000 / 7);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const auto sentenceStart = start + i * sentenceTime;
    for (std::size_t at = 0; at < sentences[i].size(); at += 8) {
      std::this_thread::sleep_until(sentenceStart + at * characterTime);
      instrument.Send(sentences[i].substr(at, 8));
    }
  }
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  std::vector<std::string> want;
  for (const std::string& s : sentences) want.push_back(s.substr(0, s.size() - 2));
  EXPECT_EQ(cli->StdoutLines(), want);
}

INSTANTIATE_TEST_SUITE_P(Gaps, CliNmeaTest, ::testing::Values("", "50"), [](const auto& info) {
  return std::string(*info.param ? "Gap50ms" : "DefaultGap");
});

TEST_F(CliFramesTest, TwoAnswersBackToBackAreTwoLines) {
  auto cli = Start({"--frame", "line", "--line-end", "lf", "--send", "*IDN?\\n", "--send",
                    "MEAS:VOLT?\\n", "--count", "2"});
  EXPECT_EQ(Text(instrument.Receive(17)), "*IDN?\nMEAS:VOLT?\n");
  instrument.Send("ACME,M1,123,1.0\n+1.234E+00\n");  // one write: no silence between them
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines(), (std::vector<std::string>{"ACME,M1,123,1.0", "+1.234E+00"}));
}

// True once the component's log says it has read `times` bursts (a line for each).
bool LogShowsBursts(const std::string& path, std::size_t times) {
  const std::string said = "Got something from Comm port!!!";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::ifstream in(path);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t seen = 0;
    for (std::size_t at = 0; (at = log.find(said, at)) != std::string::npos; at += said.size())
      ++seen;
    if (seen >= times) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the file's next look
  }
}

TEST_F(CliFramesTest, AnStxFrameWithAPauseInsideIsOneFrame) {
  test::TempDir dir;
  auto cli = Start({"--frame", "stx-bcc", "--gap", "20", "--count", "2", "--log", dir.File("log")});
  const std::string frame = frames::WithCheck(frames::AppendedCheck::kBcc,
                                              "\x02"
                                              "0012.5 kg\x03");
  instrument.Send(frame.substr(0, 5));
  // The first half is a burst of its own (the gap passed) before the rest comes.
  ASSERT_TRUE(LogShowsBursts(dir.File("log"), 1)) << "no burst in the log within 10 s";
  instrument.Send(frame.substr(5));
  ASSERT_TRUE(cli->WaitForStdoutLines(1)) << cli->Stderr();
  std::string bad = frame;
  bad.back() ^= 0x01;
  instrument.Send(bad);
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  const std::string shown =
      "\x02"
      "0012.5 kg\x03" +
      frame.substr(frame.size() - 1);
  EXPECT_EQ(cli->StdoutLines(),
            (std::vector<std::string>{
                shown, shown.substr(0, shown.size() - 1) + bad.back() + "  [bad check]"}));
}

// A pause inside a frame shorter than its hold keeps the frame whole, also when the read that
// continues it runs on for what follows (the pause ends at that read's first byte). The sleeps
// are the instrument's own pauses.
TEST_F(CliFramesTest, APauseInsideALineIsMeasuredToTheFirstByteAfterIt) {
  auto cli = Start({"--frame", "line", "--count", "2"});
  instrument.Send("+4.5678");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the hold is 0.5 s
  instrument.Send("9012E-03\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  instrument.Send("+1.0E+00\r\n");
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines(), (std::vector<std::string>{"+4.56789012E-03", "+1.0E+00"}));
}

TEST_F(CliFramesTest, APauseInsideAnStxFrameIsMeasuredToTheFirstByteAfterIt) {
  auto cli = Start({"--frame", "stx-bcc", "--count", "3"});
  const std::string frame = frames::WithCheck(frames::AppendedCheck::kBcc,
                                              "\x02"
                                              "0012.5 kg\x03");
  std::string bad = frame;
  bad.back() ^= 0x01;
  instrument.Send(frame.substr(0, 5));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the hold is 2.25 s
  instrument.Send(frame.substr(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  instrument.Send(bad);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  instrument.Send(frame);
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines(), (std::vector<std::string>{frame, bad + "  [bad check]", frame}));
}

// "any": an instrument that answers with CR alone gives a line a reply, as one with CR LF or
// LF does; a CR last waits for its LF only until the line's gap.
TEST_F(CliFramesTest, LineEndAnyEndsALineAtCrLfOrCrLf) {
  auto cli = Start({"--frame", "line", "--line-end", "any", "--count", "4"});
  instrument.Send("+1.00\r+2.00\r\n+3.00\n+4.00\r");
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines(), (std::vector<std::string>{"+1.00", "+2.00", "+3.00", "+4.00"}));
}

// A '$' starts a new sentence: the one it cuts off is unended, the next is checked alone.
TEST_F(CliFramesTest, ADollarStartsANewNmeaSentence) {
  auto cli = Start({"--frame", "nmea", "--count", "2"});
  instrument.Send("$GPXTE,A,A,0.6$GPXTE,A,A,0.67,L,N*6F\r\n");
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines(),
            (std::vector<std::string>{"$GPXTE,A,A,0.6  [unended]", "$GPXTE,A,A,0.67,L,N*6F"}));
}

// A frame that fails its check is shown, and marked, in every view.
class CliMarkTest : public CliFramesTest,
                    public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CliMarkTest, ABadFrameIsMarkedInEveryView) {
  std::vector<std::string> args = {"--frame", "nmea", "--count", "2"};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  auto cli = Start(args);
  instrument.Send("$GPXTE,A,A,0.67,L,N*6F\r\n$GPXTE,A,A,0.67,L,N*00\r\n");
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  const std::vector<std::string> lines = cli->StdoutLines();
  ASSERT_GE(lines.size(), 2u);
  auto endsMarked = [](const std::string& line) {
    return line.size() > 13 && line.compare(line.size() - 13, 13, "  [bad check]") == 0;
  };
  EXPECT_FALSE(endsMarked(lines.front())) << lines.front();
  EXPECT_TRUE(endsMarked(lines.back())) << lines.back();
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_FALSE(endsMarked(lines[i]));
}

INSTANTIATE_TEST_SUITE_P(Views, CliMarkTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--controls"},
                                           std::vector<std::string>{"--hex"},
                                           std::vector<std::string>{"--timestamps"}));

// The master polls with a request whose CRC --append-check adds; the slave's replies come
// back to back with no silence between them, and a damaged one after a pause.
TEST_F(CliFramesTest, ModbusRepliesBackToBackAreTwoFramesAndABadCrcIsMarked) {
  auto cli = Start({"--frame", "modbus", "--hex", "--send", "\\x01\\x03\\x00\\x00\\x00\\x01",
                    "--append-check", "modbus", "--count", "3"});
  EXPECT_EQ(instrument.Receive(8), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
  const std::string first =
      frames::WithCheck(frames::AppendedCheck::kModbus, "\x01\x03\x02\x00\x2A"s);
  const std::string second =
      frames::WithCheck(frames::AppendedCheck::kModbus, "\x01\x03\x02\x00\x2B"s);
  instrument.Send(first + second);
  ASSERT_TRUE(cli->WaitForStdoutLines(2)) << cli->Stderr();
  std::string damaged = second;
  damaged[4] ^= 0x10;
  instrument.Send(damaged);
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  const std::vector<std::string> lines = cli->StdoutLines();
  ASSERT_EQ(lines.size(), 3u) << cli->Stdout();
  const char* const hex[] = {"01 03 02 00 2A 39 9B ", "01 03 02 00 2B F8 5B ",
                             "01 03 02 00 3B F8 5B "};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind(hex[i], 0), 0u) << lines[i];
    const bool marked = lines[i].find("  [bad check]") != std::string::npos;
    EXPECT_EQ(marked, i == 2) << lines[i];
  }
}

// The line refuses what is asked (a tty has no 1.5 stop bits) and keeps its 38400 bit/s:
// Modbus frames are timed for the 38400 read back (3.5 characters: 1.75 ms, after the 1 ms
// read interval), not for the 110 bit/s asked (a third of a second). A reply that pauses
// 100 ms in its middle is two frames there.
TEST_F(CliFramesTest, ModbusIsTimedForTheSpeedTheLineRunsAtNotTheOneAsked) {
  auto cli = Start({"--speed", "110", "--stop-bits", "1.5", "--frame", "modbus", "--hex", "--count",
                    "2", "--timeout", "10"});
  EXPECT_NE(cli->Stderr().find(" open at 38400 bit/s, 8N1\n"), std::string::npos) << cli->Stderr();
  // Function 0x41 has no length of its own: only silence ends its frame.
  instrument.Send("\x01\x41\x00\x00"s);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the line's pause
  instrument.Send(std::string(10, '\x55'));
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  const std::vector<std::string> lines = cli->StdoutLines();
  ASSERT_EQ(lines.size(), 2u) << cli->Stdout();
  EXPECT_EQ(lines[0].rfind("01 41 00 00 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("55 55 55 55 ", 0), 0u) << lines[1];
}

TEST_F(CliFramesTest, SendEveryPollsWithTheSendTexts) {
  auto cli =
      Start({"--send", "MEAS?", "--append-check", "bcc", "--send-every", "0.05", "--timeout", "5"});
  const std::string poll = frames::WithCheck(frames::AppendedCheck::kBcc, "MEAS?");
  std::string seen;
  for (int i = 0; i < 3; ++i) seen += Text(instrument.Receive(poll.size()));
  EXPECT_EQ(seen, poll + poll + poll) << "at the opening, then every period";
  cli->Signal(SIGTERM);
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGTERM);
}

struct BadFrameOption {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

class CliBadFrameOptionTest : public ::testing::TestWithParam<BadFrameOption> {};

TEST_P(CliBadFrameOptionTest, IsRefusedWithOneLineAndStatus2) {
  CliProcess cli(GetParam().args);
  EXPECT_EQ(cli.WaitForExit(), 2) << cli.Stderr();
  const std::string err = cli.Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(cli.Stderr().find(GetParam().reason), std::string::npos) << cli.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Options, CliBadFrameOptionTest,
    ::testing::Values(BadFrameOption{"Frame", {"--frame", "xml", "/dev/null"}, "--frame: 'xml'"},
                      BadFrameOption{"LineEnd",
                                     {"--frame", "line", "--line-end", "nl", "/dev/null"},
                                     "--line-end: 'nl' is not lf, cr, crlf or any"},
                      BadFrameOption{"LineEndWithoutLine",
                                     {"--line-end", "lf", "/dev/null"},
                                     "--line-end is for --frame line"},
                      BadFrameOption{"GapZero", {"--gap", "0", "/dev/null"}, "--gap: '0'"},
                      BadFrameOption{"GapText", {"--gap", "1.5", "/dev/null"}, "--gap: '1.5'"},
                      BadFrameOption{"SendEveryWithoutSend",
                                     {"--send-every", "1", "/dev/null"},
                                     "--send-every needs a --send text"},
                      BadFrameOption{"SendEveryTooShort",
                                     {"--send", "x", "--send-every", "0.0001", "/dev/null"},
                                     "below 0.001 s"},
                      BadFrameOption{"CheckUnknown",
                                     {"--send", "x", "--append-check", "crc32", "/dev/null"},
                                     "--append-check: 'crc32'"},
                      BadFrameOption{"CheckWithoutSend",
                                     {"--append-check", "bcc", "/dev/null"},
                                     "--append-check needs a --send text"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

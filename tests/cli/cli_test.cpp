// comunicacao-cli end to end: the program runs as a child process on a kernel pseudo-terminal
// whose far end the test plays (it reads the ENQs and writes the instrument's replies).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <views/byte_views.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "cli_process.h"
#include "support/files.h"
#include "support/pty_pair.h"
#include "support/ser2net_server.h"
#include "support/tcp_peer.h"
#include "support/tty_speed.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::CliProcess;

constexpr char kOpen[] = " open at ";

Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// What the far end has been sent so far, without waiting for more.
Bytes Available(int fd) {
  Bytes got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return got;
    std::uint8_t buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.insert(got.end(), buffer, buffer + n);
  }
}

// "HH:MM:SS.mmm +S.mmm s REST", taken apart.
struct Stamped {
  bool ok = false;
  long gapMs = -1;
  std::string rest;
};

Stamped ParseStamp(const std::string& line) {
  Stamped s;
  int h, m, sec, ms, consumed = 0;
  long gapS, gapMs;
  if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d +%ld.%3ld s %n", &h, &m, &sec, &ms, &gapS, &gapMs,
                  &consumed) != 6 ||
      consumed == 0 || line[2] != ':' || line[8] != '.' || line[12] != ' ')
    return s;
  s.ok = true;
  s.gapMs = gapS * 1000 + gapMs;
  s.rest = line.substr(static_cast<std::size_t>(consumed));
  return s;
}

class CliTest : public ::testing::Test {
 protected:
  // Starts the program on the instrument's line and waits until it has opened the port.
  std::unique_ptr<CliProcess> Start(std::vector<std::string> args,
                                    const std::string& terminal = "") {
    args.insert(args.begin(), instrument.SlavePath());
    auto cli = std::make_unique<CliProcess>(args, terminal);
    EXPECT_TRUE(cli->WaitForStderr(kOpen)) << cli->Stderr();
    return cli;
  }

  test::PtyPair instrument;
};

// --- Polling and views ---------------------------------------------------------------------

TEST_F(CliTest, EnqEveryPollsAgainAndAgainAndEachReplyIsOneLine) {
  auto cli = Start({"--enq-every", "0.05", "--count", "3"});
  const std::vector<std::string> replies = {"W=0001.5 kg\r\n", "W=0002.5 kg\r\n",
                                            "W=0003.5 kg\r\n"};
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Each round waits for an ENQ sent after the previous reply was printed: the polls go on.
    ASSERT_EQ(instrument.Receive(1), Bytes{0x05}) << "poll " << i;
    instrument.Send(replies[i]);
    ASSERT_TRUE(cli->WaitForStdoutLines(i + 1)) << cli->Stderr();
    Bytes more = Available(instrument.MasterFd());
    EXPECT_EQ(more, Bytes(more.size(), 0x05)) << "only ENQs go on the line";
  }
  EXPECT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines(),
            (std::vector<std::string>{"W=0001.5 kg", "W=0002.5 kg", "W=0003.5 kg"}));
  EXPECT_NE(cli->Stderr().find(" open at 9600 bit/s, 8N1"), std::string::npos)
      << "the component's defaults: " << cli->Stderr();
}

TEST_F(CliTest, OpeningSendsGoInCommandLineOrderWithTheirEscapes) {
  auto cli = Start({"--send", "A\\x00\\r", "--enq", "--send", "\\e[1\\\\"});
  const Bytes expected = {'A', 0x00, '\r', 0x05, 0x1B, '[', '1', '\\'};
  EXPECT_EQ(instrument.Receive(expected.size()), expected);
  cli->Signal(SIGTERM);
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGTERM);
}

// A pty keeps the speed and the stop bits; its data bits and parity are the kernel's 8 and
// none whatever is asked. The line says what it holds, and a line of its own what was asked
// of settings it has not: that is no refusal.
TEST_F(CliTest, LineSettingsReachTheDeviceAndThoseItHasNotAreSaid) {
  auto cli =
      Start({"--speed", "18200", "--data-bits", "7", "--parity", "even", "--stop-bits", "2"});
  const std::string note = "comunicacao-cli: data bits and parity do not apply to " +
                           instrument.SlavePath() + " (asked for 18200 bit/s, 7E2)\n";
  ASSERT_TRUE(cli->WaitForStderr(note)) << cli->Stderr();
  const std::string err = cli->Stderr();
  const std::size_t open = err.find(" open at 18200 bit/s, 8N2\n");
  EXPECT_NE(open, std::string::npos) << err;
  EXPECT_LT(open, err.find(note)) << err;
  EXPECT_EQ(err.find("the line runs at"), std::string::npos) << "no refusal: " << err;
  EXPECT_EQ(test::TtyOutputSpeed(instrument.MasterFd()), 18200u);
  cli->Signal(SIGTERM);
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGTERM);
}

struct ViewCase {
  const char* name;
  std::vector<std::string> args;
  views::View view;
};

class CliViewTest : public CliTest, public ::testing::WithParamInterface<ViewCase> {};

// One burst with a control byte, a Windows-1252 letter and a line end, in every view: what
// the program prints is that view's text of the burst, on one line of its own per burst.
TEST_P(CliViewTest, ABurstIsPrintedInTheChosenView) {
  const ViewCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--enq", "--count", "1"});
  auto cli = Start(args);
  ASSERT_EQ(instrument.Receive(1), Bytes{0x05});
  const Bytes burst = {'S', 'T', 0x02, '+', '1', '2', 0xE7, 0x00, 'k', 'g', '\r', '\n'};
  instrument.Send(burst);
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  if (c.view == views::View::kText) {
    // A line end closing the burst ends the printed line; it adds no empty one.
    Bytes shown(burst.begin(), burst.end() - 2);
    EXPECT_EQ(cli->Stdout(), views::BurstText(c.view, shown.data(), shown.size()) + "\n");
    EXPECT_EQ(cli->StdoutLines().size(), 1u);
  } else {
    EXPECT_EQ(cli->Stdout(), views::BurstText(c.view, burst.data(), burst.size()) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Views, CliViewTest,
                         ::testing::Values(ViewCase{"Text", {}, views::View::kText},
                                           ViewCase{"Hex", {"--hex"}, views::View::kHex},
                                           ViewCase{
                                               "Controls", {"--controls"}, views::View::kControls}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, TimestampsStartEachLineWithTheTimeAndTheGap) {
  auto cli = Start({"--timestamps", "--controls", "--enq-every", "0.05", "--count", "2"});
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(instrument.Receive(1), Bytes{0x05});
    instrument.Send("OK\r");
    ASSERT_TRUE(cli->WaitForStdoutLines(i + 1)) << cli->Stderr();
    Available(instrument.MasterFd());
  }
  ASSERT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  auto lines = cli->StdoutLines();
  ASSERT_EQ(lines.size(), 2u);
  const Stamped first = ParseStamp(lines[0]);
  ASSERT_TRUE(first.ok) << lines[0];
  EXPECT_EQ(first.gapMs, 0) << lines[0];
  EXPECT_EQ(first.rest, "OK<CR>");
  const Stamped second = ParseStamp(lines[1]);
  ASSERT_TRUE(second.ok) << lines[1];
  // At least the 250 ms without a byte that ended the first burst lie between the two.
  EXPECT_GE(second.gapMs, 250) << lines[1];
  EXPECT_EQ(second.rest, "OK<CR>");
}

TEST(CliUrlTest, AUrlPortOpensThroughTheSameRoad) {
  CliProcess cli({"loop://", "--send", "hello\\r\\n", "--count", "1"});
  EXPECT_EQ(cli.WaitForExit(), 0) << cli.Stderr();
  EXPECT_EQ(cli.Stdout(), "hello\n");
  // A loop has no line: what it is asked is kept, and none of it applies.
  EXPECT_NE(cli.Stderr().find("comunicacao-cli: loop:// open at 9600 bit/s, 8N1\n"
                              "comunicacao-cli: speed, data bits, parity and stop bits do not "
                              "apply to loop:// (asked for 9600 bit/s, 8N1)\n"),
            std::string::npos)
      << cli.Stderr();
}

// --- Stopping ------------------------------------------------------------------------------

struct StopCase {
  const char* name;
  std::vector<std::string> args;
  int replies;  // bursts the instrument sends, one per ENQ
  int status;
  const char* stderrText;
  std::size_t lines;
};

class CliStopTest : public CliTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CliStopTest, EndsWithItsStatus) {
  const StopCase& c = GetParam();
  auto cli = Start(c.args);
  for (int i = 0; i < c.replies; ++i) {
    ASSERT_EQ(instrument.Receive(1), Bytes{0x05});
    instrument.Send("reply\r\n");
    ASSERT_TRUE(cli->WaitForStdoutLines(static_cast<std::size_t>(i) + 1)) << cli->Stderr();
    Available(instrument.MasterFd());
  }
  EXPECT_EQ(cli->WaitForExit(), c.status) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines().size(), c.lines);
  EXPECT_NE(cli->Stderr().find(c.stderrText), std::string::npos) << cli->Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, CliStopTest,
    ::testing::Values(
        StopCase{"CountReached", {"--enq-every", "0.05", "--count", "2"}, 2, 0, kOpen, 2},
        StopCase{"TimeoutAlone", {"--timeout", "0.3"}, 0, 0, kOpen, 0},
        StopCase{"TimeoutBeforeCount",
                 {"--enq", "--count", "2", "--timeout", "1.5"},
                 1,
                 3,
                 "timed out after 1 of 2 bursts",
                 1},
        StopCase{
            "CountBeforeTimeout", {"--enq", "--count", "1", "--timeout", "60"}, 1, 0, kOpen, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C, a kill and a lost terminal each close the port the orderly way (the log shows the
// component's closing) and end with 128 + the signal; what came before is printed.
class CliSignalTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliSignalTest, ClosesThePortAndEndsWith128PlusTheSignal) {
  test::TempDir dir;
  const std::string log = dir.File("line.log");
  auto cli = Start({"--enq", "--log", log});
  ASSERT_EQ(instrument.Receive(1), Bytes{0x05});
  instrument.Send("before\r\n");
  ASSERT_TRUE(cli->WaitForStdoutLines(1)) << cli->Stderr();
  cli->Signal(GetParam());
  EXPECT_EQ(cli->WaitForExit(), 128 + GetParam()) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines(), std::vector<std::string>{"before"});
  auto logLines = test::SplitCrLf(test::ReadWholeFile(log));
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Stopping the Comm"), logLines.end())
      << test::ReadWholeFile(log);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

// Output to a reader that has stalled (a pager the user stopped) must not keep Ctrl-C from
// ending the run: the port is still closed the orderly way.
TEST_F(CliTest, CtrlCEndsTheRunWhileStandardOutputIsStalled) {
  auto cli = Start({"--hex"});
  cli->PauseStdout(true);
  instrument.Send(std::string(256 * 1024, 'x'));  // far more than the shrunk pipe holds
  cli->Signal(SIGINT);
  EXPECT_TRUE(cli->WaitForStderr("ended by")) << cli->Stderr();
  cli->PauseStdout(false);
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGINT) << cli->Stderr();
}

// A reader that goes away (`| head`) ends the run like other filters: quietly, status 0, the
// port closed the orderly way. Another write error is a failure with its reason.
TEST(CliOutputTest, AStandardOutputThatClosesEndsTheRunQuietly) {
  test::TempDir dir;
  const std::string log = dir.File("line.log");
  CliProcess cli({"loop://", "--enq-every", "0.4", "--log", log});  // each ENQ comes back
  ASSERT_TRUE(cli.WaitForStderr(kOpen)) << cli.Stderr();
  cli.CloseStdout();
  EXPECT_EQ(cli.WaitForExit(), 0) << cli.Stderr();
  EXPECT_EQ(cli.Stderr().find("standard output"), std::string::npos) << cli.Stderr();
  auto logLines = test::SplitCrLf(test::ReadWholeFile(log));
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Stopping the Comm"), logLines.end());
}

TEST(CliOutputTest, AStandardOutputThatFailsEndsTheRunWithAReason) {
  CliProcess cli({"loop://", "--enq-every", "0.4"}, "", "/dev/full");
  EXPECT_EQ(cli.WaitForExit(), 1) << cli.Stderr();
  EXPECT_NE(cli.Stderr().find("comunicacao-cli: standard output: No space left on device"),
            std::string::npos)
      << cli.Stderr();
}

TEST(CliOutputTest, HelpAndVersionIntoAClosedPipeEndQuietly) {
  for (const char* option : {"--help", "--version"}) {
    CliProcess cli({option});
    cli.CloseStdout();
    EXPECT_EQ(cli.WaitForExit(), 0) << option << ": " << cli.Stderr();
    EXPECT_EQ(cli.Stderr(), "") << option;
  }
}

// --- The keyboard --------------------------------------------------------------------------

// A terminal as a user's: cooked, echoing, Ctrl-C raises SIGINT. The test types on its master
// and keeps the terminal side open to look at its mode.
class UserTerminal {
 public:
  UserTerminal() {
    char name[256] = {};
    EXPECT_EQ(openpty(&master_, &terminal_, name, nullptr, nullptr), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);  // see Type
    path_ = name;
  }
  ~UserTerminal() {
    close(master_);
    close(terminal_);
  }
  const std::string& Path() const { return path_; }
  // Writes all of `keys`, as the program takes them; a failure when it takes none for 10 s.
  void Type(const std::string& keys) {
    for (std::size_t done = 0; done < keys.size();) {
      pollfd room{master_, POLLOUT, 0};
      ASSERT_EQ(poll(&room, 1, 10000), 1) << "the program took no typed key for 10 s; " << done
                                          << " of " << keys.size() << " typed";
      const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      ASSERT_GT(n, 0) << "typing: " << errno;
      done += static_cast<std::size_t>(n);
    }
  }
  termios Mode() const {
    termios mode{};
    tcgetattr(terminal_, &mode);
    return mode;
  }
  int Master() const { return master_; }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string path_;
};

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(CliTest, KeysTypedAreSentAsTheyComeAndCtrlCRestoresTheTerminal) {
  UserTerminal user;
  const termios before = user.Mode();
  auto cli = Start({}, user.Path());
  EXPECT_NE(cli->Stderr().find("Ctrl-C ends"), std::string::npos) << cli->Stderr();
  EXPECT_FALSE(SameMode(user.Mode(), before)) << "the terminal is switched to single keys";

  // No line editing: the keys arrive without an Enter; Ctrl-Z and Ctrl-\ are bytes too.
  user.Type("ab");
  EXPECT_EQ(instrument.Receive(2), ToBytes("ab"));
  user.Type("\r\x1a\x1c");
  EXPECT_EQ(instrument.Receive(3), (Bytes{'\r', 0x1A, 0x1C}));
  EXPECT_EQ(Available(user.Master()), Bytes{}) << "no echo";

  user.Type("\x03");
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGINT) << cli->Stderr();
  EXPECT_TRUE(SameMode(user.Mode(), before)) << "the terminal's mode is back";
}

// A stop asked from outside gives the shell its terminal back while the program is stopped;
// continued, the program takes single keys again.
TEST_F(CliTest, AStopGivesTheTerminalBackAndAContinueTakesItAgain) {
  UserTerminal user;
  const termios before = user.Mode();
  auto cli = std::make_unique<CliProcess>(std::vector<std::string>{instrument.SlavePath()},
                                          user.Path(), "", CliProcess::Launch::kJob);
  ASSERT_TRUE(cli->WaitForStderr(kOpen)) << cli->Stderr();
  ASSERT_FALSE(SameMode(user.Mode(), before));

  cli->Signal(SIGTSTP);
  ASSERT_TRUE(cli->WaitForStop()) << cli->Stderr();
  EXPECT_TRUE(SameMode(user.Mode(), before)) << "stopped with the terminal in single keys";

  cli->Signal(SIGCONT);
  user.Type("k");  // arrives without an Enter only once single keys are back
  EXPECT_EQ(instrument.Receive(1), ToBytes("k"));
  EXPECT_FALSE(SameMode(user.Mode(), before));

  user.Type("\x03");
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGINT) << cli->Stderr();
  EXPECT_TRUE(SameMode(user.Mode(), before));
}

TEST_F(CliTest, TheTerminalIsRestoredWhenTheRunFails) {
  UserTerminal user;
  const termios before = user.Mode();
  auto cli = Start({}, user.Path());
  instrument.CloseMaster();
  EXPECT_EQ(cli->WaitForExit(), 1) << cli->Stderr();
  EXPECT_TRUE(SameMode(user.Mode(), before));
}

// Every signal that would end the program ends the run the orderly way, with the terminal's
// mode back; a fault signal (a crash, abort()) still puts the mode back before the end.
TEST_F(CliTest, TheTerminalIsRestoredOnEverySignalThatEndsTheProgram) {
  struct Case {
    int signal;
    bool orderly;  // ends with 128 + the signal after closing the port
  };
  const Case cases[] = {{SIGQUIT, true},   {SIGUSR1, true},  {SIGUSR2, true}, {SIGALRM, true},
                        {SIGVTALRM, true}, {SIGPROF, true},  {SIGXCPU, true}, {SIGPWR, true},
                        {SIGABRT, false},  {SIGSEGV, false}, {SIGBUS, false}};
  for (const Case& c : cases) {
    UserTerminal user;
    const termios before = user.Mode();
    auto cli = Start({}, user.Path());
    ASSERT_FALSE(SameMode(user.Mode(), before)) << strsignal(c.signal);
    cli->Signal(c.signal);
    const std::optional<int> status = cli->WaitForExit();
    ASSERT_TRUE(status.has_value()) << strsignal(c.signal);
    if (c.orderly) {
      EXPECT_EQ(*status, 128 + c.signal) << strsignal(c.signal) << ": " << cli->Stderr();
      EXPECT_NE(cli->Stderr().find(std::string("ended by SIG") + sigabbrev_np(c.signal)),
                std::string::npos)
          << cli->Stderr();
    } else {
      // Dead of it (a sanitizer's handler, when there is one, ends with its own status).
      EXPECT_NE(*status, 0) << strsignal(c.signal) << ": " << cli->Stderr();
    }
    EXPECT_TRUE(SameMode(user.Mode(), before)) << strsignal(c.signal);
  }
}

// On a terminal a device's escape sequences cannot drive it: control bytes show by name (a
// title change, a screen clear, a cursor-position question whose answer the terminal would
// type into the keyboard, which goes to the device). A pipe still gets the bytes as they are.
TEST_F(CliTest, OnATerminalControlBytesShowByName) {
  const std::string burst =
      "\x1b]0;owned\x07"
      "A\tB\x1b[2J\x1b[6n\x9d\x7f\x01\xe7\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* shown;
  };
  const Case cases[] = {
      {"text", {}, "<ESC>]0;owned<BEL>A\tB<ESC>[2J<ESC>[6n<x9D><DEL><SOH>\xc3\xa7"},
      {"controls",
       {"--controls"},
       "<ESC>]0;owned<BEL>A<HT>B<ESC>[2J<ESC>[6n<x9D><DEL><SOH>\xc3\xa7<CR><LF>"},
  };
  for (const Case& c : cases) {
    int master = -1;
    int screen = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &screen, name, nullptr, nullptr), 0);
    termios mode{};
    tcgetattr(screen, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // what the program writes, byte for byte
    tcsetattr(screen, TCSANOW, &mode);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--enq", "--count", "1"});
    args.insert(args.begin(), instrument.SlavePath());
    CliProcess cli(args, "", name);
    ASSERT_TRUE(cli.WaitForStderr(kOpen)) << cli.Stderr();
    ASSERT_EQ(instrument.Receive(1), Bytes{0x05}) << cli.Stderr();
    instrument.Send(burst);
    EXPECT_EQ(cli.WaitForExit(), 0) << cli.Stderr();
    std::string shown;
    for (const std::uint8_t byte : Available(master)) shown.push_back(static_cast<char>(byte));
    EXPECT_EQ(shown, std::string(c.shown) + "\n") << c.name;
    close(screen);
    close(master);
  }
  auto piped = Start({"--enq", "--count", "1"});
  ASSERT_EQ(instrument.Receive(1), Bytes{0x05});
  instrument.Send(burst);
  EXPECT_EQ(piped->WaitForExit(), 0) << piped->Stderr();
  const Bytes raw(burst.begin(), burst.end() - 2);
  EXPECT_EQ(piped->Stdout(), views::BurstText(views::View::kText, raw.data(), raw.size()) + "\n");
}

// --- Hang-up -------------------------------------------------------------------------------

TEST_F(CliTest, AHangUpEndsTheRunWithAReasonAndKeepsWhatCameBefore) {
  auto cli = Start({"--enq"});
  ASSERT_EQ(instrument.Receive(1), Bytes{0x05});
  instrument.Send("last words\r\n");
  ASSERT_TRUE(cli->WaitForStdoutLines(1)) << cli->Stderr();
  instrument.CloseMaster();
  EXPECT_EQ(cli->WaitForExit(), 1) << cli->Stderr();
  EXPECT_EQ(cli->StdoutLines(), std::vector<std::string>{"last words"});
  EXPECT_NE(cli->Stderr().find(instrument.SlavePath() + " hung up\n"), std::string::npos)
      << cli->Stderr();
}

// The device is a name that follows it (as socat's link= makes): it vanishes with each hang-up
// and comes back later on another pseudo-terminal under the same name.
TEST(CliReconnectTest, AfterEachHangUpTheSameNameIsReopenedOnceItIsBack) {
  test::TempDir dir;
  const std::string link = dir.File("ttyInstrument");
  auto device = std::make_unique<test::PtyPair>();
  std::filesystem::create_symlink(device->SlavePath(), link);

  CliProcess cli({link, "--reconnect", "--enq", "--count", "3"});
  ASSERT_TRUE(cli.WaitForStderr(kOpen)) << cli.Stderr();
  const std::vector<std::string> replies = {"one", "two", "three"};
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) {
      device->CloseMaster();
      std::filesystem::remove(link);
      const std::string hungUp = link + " hung up; reopening " + link + " as soon as it is back";
      ASSERT_TRUE(cli.WaitForStderr(hungUp, i)) << cli.Stderr();
      if (i == 1) {
        EXPECT_FALSE(cli.WaitForExit(300).has_value()) << "it waits for the device";
      }
      device = std::make_unique<test::PtyPair>();
      std::filesystem::create_symlink(device->SlavePath(), link);
      ASSERT_TRUE(cli.WaitForStderr("reopened " + link + "\n", i)) << cli.Stderr();
    }
    // Each opening's ENQ goes to the device there is now.
    ASSERT_EQ(device->Receive(1), Bytes{0x05}) << i;
    device->Send(replies[i] + "\r\n");
    ASSERT_TRUE(cli.WaitForStdoutLines(i + 1)) << cli.Stderr();
  }
  EXPECT_EQ(cli.WaitForExit(), 0) << cli.Stderr();
  EXPECT_EQ(cli.StdoutLines(), replies);
}

// A network port hangs up when the server drops the connection; the same URL is dialled again.
TEST(CliReconnectTest, ASocketPortIsDialledAgainAfterTheServerDropsIt) {
  test::TcpPeer server;
  const std::string url = server.Url("socket");

  CliProcess cli({url, "--reconnect", "--enq", "--count", "2"});
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(server.Accept()) << cli.Stderr();
    ASSERT_EQ(server.Receive(1), Bytes{0x05});
    server.Send("reply " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(cli.WaitForStdoutLines(i + 1)) << cli.Stderr();
    server.CloseConnection();
    if (i == 0) {
      ASSERT_TRUE(cli.WaitForStderr(url + " hung up; reopening " + url)) << cli.Stderr();
    }
  }
  EXPECT_EQ(cli.WaitForExit(), 0) << cli.Stderr();
  EXPECT_EQ(cli.StdoutLines(), (std::vector<std::string>{"reply 0", "reply 1"}));
}

// A server that hands the port to the newest client, with another client kicking this one off
// at once, each time: the attempts slow down instead of going on five times a second.
TEST(CliReconnectTest, ConnectionsThatEndAtOnceSlowTheAttemptsDown) {
  test::TcpPeer server;
  const std::string url = server.Url("socket");

  CliProcess cli({url, "--reconnect", "--enq"});
  std::vector<std::chrono::steady_clock::time_point> accepted;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(server.Accept()) << cli.Stderr();
    accepted.push_back(std::chrono::steady_clock::now());
    // Kicked off as soon as it is in use (its opening's ENQ came).
    ASSERT_EQ(server.Receive(1).size(), 1u);
    server.CloseConnection();
  }
  // 0.1, 0.2, 0.4 and then 0.8 s after each hang-up (a fixed 0.1 s before): a lower bound,
  // which a slow machine only makes longer.
  EXPECT_GE(accepted[4] - accepted[3], std::chrono::milliseconds(600)) << cli.Stderr();
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.WaitForExit(), 128 + SIGTERM) << cli.Stderr();
}

// How many times `text` is in `all`.
std::size_t Times(const std::string& all, const std::string& text) {
  std::size_t seen = 0;
  for (std::size_t at = 0; (at = all.find(text, at)) != std::string::npos; at += text.size())
    ++seen;
  return seen;
}

// A line that takes nothing fills the send queue (keys typed fill it fast): the refusal is
// said once, not at every ENQ refused after it, and again only after a send got through.
//
// The line's output is stopped (as by XOFF) so that it takes nothing at all: a pseudo-terminal
// nobody reads still takes bytes in steps, whenever the kernel's worker moves what it holds on
// (late on a busy machine), and each step lets a send through, after which a refusal is rightly
// said again.
TEST_F(CliTest, AFullSendQueueIsSaidOnceUntilASendSucceeds) {
  const std::string full = "the port's send queue is full";
  // Opened before the program's open makes the line exclusive.
  const int line = open(instrument.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0) << errno;
  UserTerminal user;
  auto cli = Start({"--enq-every", "0.001"}, user.Path());
  ASSERT_EQ(tcflow(line, TCOOFF), 0) << errno;
  const std::string keys(5 * 1024 * 1024, 'k');  // more than the queue's 4 MiB and the pty's
  user.Type(keys);
  ASSERT_TRUE(cli->WaitForStderr(full));
  // Refused keys and ENQs go on meanwhile: none of them is said.
  EXPECT_FALSE(cli->WaitForStderr(full, 2, 300));
  EXPECT_EQ(Times(cli->Stderr(), full), 1u) << cli->Stderr();
  // The far end reads: the queue gets room and polls go through; then keys fill it again.
  ASSERT_EQ(tcflow(line, TCOON), 0) << errno;
  std::size_t drained = 0;
  while (drained < 1024 * 1024) {
    const Bytes got = instrument.Receive(1024 * 1024 - drained, 10000);
    ASSERT_FALSE(got.empty()) << drained << " bytes drained; " << cli->Stderr();
    drained += got.size();
  }
  user.Type(keys);
  ASSERT_TRUE(cli->WaitForStderr(full, 2));
  cli->Signal(SIGTERM);
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGTERM) << cli->Stderr();
  close(line);
}

// The open line shows what the line runs at, read back from it; settings it did not take get
// a line of their own naming what was asked and what it runs at.
TEST_F(CliTest, SettingsTheLineDidNotTakeAreSaid) {
  termios mode{};
  ASSERT_EQ(tcgetattr(instrument.MasterFd(), &mode), 0);
  cfmakeraw(&mode);
  cfsetspeed(&mode, B4800);
  ASSERT_EQ(tcsetattr(instrument.MasterFd(), TCSANOW, &mode), 0);
  auto cli = Start({"--stop-bits", "1.5"});  // a tty has no 1.5 stop bits
  cli->Signal(SIGTERM);
  EXPECT_EQ(cli->WaitForExit(), 128 + SIGTERM) << cli->Stderr();
  EXPECT_NE(cli->Stderr().find(" open at 4800 bit/s, 8N1\n"), std::string::npos) << cli->Stderr();
  EXPECT_NE(cli->Stderr().find("comunicacao-cli: asked for 9600 bit/s, 8N1.5; the line refused "
                               "them (Invalid argument); the line runs at 4800 bit/s, 8N1\n"),
            std::string::npos)
      << cli->Stderr();
}

// An RFC 2217 server that takes the connection and then leaves the settings request
// unanswered is named as such.
TEST(CliSettingsTest, ADeviceServerThatLeavesTheSettingsUnansweredIsNamed) {
  test::TcpPeer server;
  std::thread serve([&] {
    if (!server.Accept()) return;
    // Takes the option (COM-PORT-OPTION 44, binary both ways) and answers the open's four
    // questions with 9600 8N1; what the program asks after that is never answered.
    Bytes script = {255, 253, 44, 255, 253, 0, 255, 251, 0};
    auto answer = [&](std::uint8_t code, const std::string& value) {
      for (std::uint8_t b : {255, 250, 44, 100 + code}) script.push_back(b);
      for (char c : value) script.push_back(static_cast<std::uint8_t>(c));
      script.push_back(255);
      script.push_back(240);
    };
    answer(1, std::string("\0\0\x25\x80", 4));
    answer(2, "\x08");
    answer(3, "\x01");
    answer(4, "\x01");
    server.Send(script);
    while (!server.ReceiveSome(20000).empty()) {
    }
  });
  CliProcess cli({server.Url("rfc2217"), "--speed", "19200", "--timeout", "0.1"});
  EXPECT_EQ(cli.WaitForExit(30000), 0) << cli.Stderr();
  EXPECT_NE(cli.Stderr().find("asked for 19200 bit/s, 8N1; the device server left the request "
                              "unanswered; the line runs at 9600 bit/s, 8N1"),
            std::string::npos)
      << cli.Stderr();
  serve.join();  // the program's end closed the connection
}

// ser2net in front of a pseudo-terminal (no modem lines) takes the settings and leaves the
// opening's DTR and RTS requests unanswered: named on a line of its own, and no refusal.
TEST(CliSettingsTest, ADeviceServerThatLeavesDtrAndRtsUnansweredIsNamed) {
  test::PtyPair line;
  test::Ser2netServer server(line.SlavePath());
  ASSERT_TRUE(server.Started()) << server.Output();
  CliProcess cli({server.Url(), "--speed", "19200", "--timeout", "0.1"});
  EXPECT_EQ(cli.WaitForExit(30000), 0) << cli.Stderr();
  const std::string err = cli.Stderr();
  EXPECT_NE(err.find("comunicacao-cli: " + server.Url() + " open at 19200 bit/s, 8N1\n" +
                     "comunicacao-cli: " + server.Url() +
                     ": the device server left the DTR and RTS requests unanswered\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("asked for"), std::string::npos) << "the settings were taken: " << err;
}

// --- Command line --------------------------------------------------------------------------

struct BadOptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

class CliBadOptionTest : public ::testing::TestWithParam<BadOptionCase> {};

// A bad command line is one line on standard error naming what is wrong, status 2, and no
// port is touched.
TEST_P(CliBadOptionTest, IsRefusedWithOneLineAndStatus2) {
  const BadOptionCase& c = GetParam();
  CliProcess cli(c.args);
  EXPECT_EQ(cli.WaitForExit(), 2) << cli.Stderr();
  EXPECT_EQ(cli.Stdout(), "");
  const std::string err = cli.Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(cli.Stderr().rfind("comunicacao-cli: ", 0), 0u) << cli.Stderr();
  EXPECT_NE(cli.Stderr().find(c.reason), std::string::npos) << cli.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Options, CliBadOptionTest,
    ::testing::Values(
        BadOptionCase{"UnknownLong", {"--bogus", "/dev/null"}, "unknown option '--bogus'"},
        BadOptionCase{"UnknownShort", {"-z", "/dev/null"}, "unknown option '-z'"},
        BadOptionCase{"MissingValue", {"/dev/null", "--speed"}, "option --speed needs a value"},
        BadOptionCase{"ValueOnAFlag", {"--enq=1", "/dev/null"}, "option --enq takes no value"},
        BadOptionCase{"SpeedNotANumber", {"-b", "fast", "/dev/null"}, "--speed: 'fast'"},
        BadOptionCase{"SpeedZero", {"--speed", "0", "/dev/null"}, "--speed: '0'"},
        BadOptionCase{"SpeedTooBig", {"--speed", "99999999999", "/dev/null"}, "--speed:"},
        BadOptionCase{"SpeedTrailing", {"--speed=9600x", "/dev/null"}, "--speed: '9600x'"},
        BadOptionCase{"DataBits", {"--data-bits", "9", "/dev/null"}, "--data-bits: '9'"},
        BadOptionCase{"Parity", {"--parity", "strange", "/dev/null"}, "--parity: 'strange'"},
        BadOptionCase{"StopBits", {"--stop-bits", "3", "/dev/null"}, "--stop-bits: '3'"},
        BadOptionCase{"EnqEveryZero", {"--enq-every", "0", "/dev/null"}, "--enq-every: '0'"},
        BadOptionCase{"EnqEveryTooShort", {"--enq-every", "0.0001", "/dev/null"}, "below 0.001 s"},
        BadOptionCase{"EnqEveryNegative", {"--enq-every=-1", "/dev/null"}, "--enq-every: '-1'"},
        BadOptionCase{"EnqEveryNan", {"--enq-every", "nan", "/dev/null"}, "--enq-every: 'nan'"},
        BadOptionCase{"CountZero", {"--count", "0", "/dev/null"}, "--count: '0'"},
        BadOptionCase{"CountNegative", {"--count", "-3", "/dev/null"}, "--count: '-3'"},
        BadOptionCase{"TimeoutText", {"--timeout", "soon", "/dev/null"}, "--timeout: 'soon'"},
        BadOptionCase{"SendUnknownEscape", {"--send", "a\\q", "/dev/null"}, "unknown escape \\q"},
        BadOptionCase{"SendShortHex", {"--send", "\\x4", "/dev/null"}, "two hex digits"},
        BadOptionCase{"SendLoneBackslash", {"--send", "ab\\", "/dev/null"}, "lone backslash"},
        BadOptionCase{"HexAndControls", {"--hex", "--controls", "/dev/null"}, "cannot be combined"},
        BadOptionCase{"NoPort", {"--enq"}, "no port given"},
        BadOptionCase{"TwoPorts", {"/dev/null", "/dev/zero"}, "unexpected argument '/dev/zero'"},
        BadOptionCase{"PortTwice", {"--port", "/dev/null", "/dev/zero"}, "the port is given twice"},
        BadOptionCase{"ListWithPort", {"--list", "/dev/null"}, "--list takes no port"},
        BadOptionCase{"ReconnectByPtyNumber", {"--reconnect", "/dev/pts/7"}, "--reconnect:"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenFailureCase {
  const char* name;
  std::vector<std::string> args;  // "DIR" stands for a fresh directory
  const char* reason;
};

class CliOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

// The component's own text is the reason, after the name it was about; status 1.
TEST_P(CliOpenFailureTest, EndsWithTheComponentsReasonAndStatus1) {
  test::TempDir dir;
  std::ofstream(dir.File("plain")) << "not a port";
  std::vector<std::string> args;
  for (std::string a : GetParam().args) {
    if (auto at = a.find("DIR"); at != std::string::npos) a.replace(at, 3, dir.Path());
    args.push_back(a);
  }
  CliProcess cli(args);
  EXPECT_EQ(cli.WaitForExit(), 1) << cli.Stderr();
  std::string reason = GetParam().reason;
  if (auto at = reason.find("DIR"); at != std::string::npos) reason.replace(at, 3, dir.Path());
  EXPECT_NE(cli.Stderr().find("comunicacao-cli: " + reason), std::string::npos) << cli.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Opening, CliOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"NoSuchDevice",
                        {"DIR/missing"},
                        "DIR/missing: Erro ao abril a porta: No such file or directory\n"},
        // A name from the command line could hold escape sequences: they are shown escaped.
        OpenFailureCase{"EscapesInTheName",
                        {"DIR/\x1b]0;title\x07\x9b"},
                        "DIR/\\e]0;title\\x07\\x9B: Erro ao abril a porta: No such file"},
        OpenFailureCase{"PlainFile", {"DIR/plain"}, "DIR/plain: File handle is not a comm handle."},
        OpenFailureCase{"LogInMissingDirectory",
                        {"loop://", "--log", "DIR/no/such/dir/line.log"},
                        "log file DIR/no/such/dir/line.log: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A port another program holds: the system's reason, and the window's line for a busy port.
TEST_F(CliTest, ABusyPortIsSaidToBeInUse) {
  auto holder = Start({});
  CliProcess second({instrument.SlavePath()});
  EXPECT_EQ(second.WaitForExit(), 1) << second.Stderr();
  EXPECT_EQ(second.Stderr(), "comunicacao-cli: " + instrument.SlavePath() +
                                 ": Erro ao abril a porta: Device or resource busy\n"
                                 "comunicacao-cli: A porta está em uso por outro programa.\n");
  holder->Signal(SIGTERM);
  EXPECT_EQ(holder->WaitForExit(), 128 + SIGTERM);
}

TEST(CliVersionTest, PrintsTheProgramAndItsVersion) {
  CliProcess cli({"--version"});
  EXPECT_EQ(cli.WaitForExit(), 0) << cli.Stderr();
  EXPECT_EQ(cli.Stdout(), "comunicacao-cli " COMUNICACAO_VERSION "\n");
}

// The component's debugger output ("Time to Exit" as the read thread ends) only with --debug.
TEST(CliDebugTest, DebuggerOutputShowsOnlyWhenAskedFor) {
  for (bool debug : {false, true}) {
    std::vector<std::string> args = {"loop://", "--timeout", "0.2"};
    if (debug) args.push_back("--debug");
    CliProcess cli(args);
    EXPECT_EQ(cli.WaitForExit(), 0) << cli.Stderr();
    EXPECT_EQ(cli.Stderr().find("Time to Exit") != std::string::npos, debug) << cli.Stderr();
  }
}

// Every long option of --help is in the manual page, and the other way round: the two are
// kept together.
TEST(CliHelpTest, HelpAndManualPageNameTheSameOptions) {
  CliProcess cli({"--help"});
  ASSERT_EQ(cli.WaitForExit(), 0);
  const std::string manual = test::ReadWholeFile(CLI_MANUAL);
  ASSERT_FALSE(manual.empty());
  auto longOptions = [](std::string text) {
    // roff writes each dash of an option as \- .
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
    std::set<std::string> names;
    for (std::size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
      std::size_t end = at += 2;
      while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                   (text[end] == '-' && end > at)))
        ++end;
      if (end > at) names.insert(text.substr(at, end - at));
      at = end;
    }
    return names;
  };
  auto inHelp = longOptions(cli.Stdout());
  auto inManual = longOptions(manual);
  EXPECT_EQ(inHelp, inManual);
  EXPECT_GE(inHelp.size(), 17u);
}

// The help names the manual page as installed and where it lies in the source tree.
TEST(CliHelpTest, HelpNamesTheManualPageInstalledAndInTheSourceTree) {
  CliProcess cli({"--help"});
  ASSERT_EQ(cli.WaitForExit(), 0);
  EXPECT_NE(cli.Stdout().find("man comunicacao-cli once installed"), std::string::npos);
  const std::string inTree = "cli/comunicacao-cli.1";
  EXPECT_NE(cli.Stdout().find("in the source tree,\nman -l " + inTree + "\n"), std::string::npos);
  const std::string manual = CLI_MANUAL;
  EXPECT_EQ(manual.substr(manual.size() - inTree.size()), inTree);
}

TEST(CliListTest, ListsEachPortOnOneLineOfFourFields) {
  CliProcess cli({"--list"});
  ASSERT_EQ(cli.WaitForExit(), 0) << cli.Stderr();
  for (const std::string& line : cli.StdoutLines())
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
}

}  // namespace

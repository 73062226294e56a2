// The console program's --flow, --dtr, --rts and --break, end to end: through a device server
// (pyserial's RFC 2217 port manager, which prints what reaches its line), on a pseudo-terminal
// (no modem lines: the refusal is said and the run goes on), and as bad command lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "cli_process.h"
#include "support/peer_process.h"
#include "support/pty_pair.h"
#include "support/ser2net_server.h"

namespace {

using test::CliProcess;

constexpr const char* kPython = "/usr/bin/python3";

// Serves one connection with a line of the script's own and prints every change of DTR, RTS
// and break that reaches it. Its line has CTS and DCD on; the far device drops DCD when a break
// ends.
constexpr const char* kServer = R"(
import socket, serial.rfc2217 as r

class Line:
    def __init__(self):
        self.dtr = self.rts = self.break_condition = False
        self.cts, self.dsr, self.ri, self.cd = True, False, False, True
        self.baudrate, self.bytesize, self.parity, self.stopbits = 9600, 8, 'N', 1
        self.xonxoff = self.rtscts = self.dsrdtr = False
    def reset_input_buffer(self): pass
    def reset_output_buffer(self): pass
    def write(self, data):
        if self.break_condition: print('written during the break', flush=True)
        print('written', data.decode(), flush=True)

class Connection:
    def __init__(self, sock): self.sock = sock
    def write(self, data): self.sock.sendall(data)

listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
print('listening', listener.getsockname()[1], flush=True)
sock, _ = listener.accept()
line = Line()
manager = r.PortManager(line, Connection(sock))
said = None
while True:
    data = sock.recv(4096)
    if not data:
        break
    for byte in manager.filter(data):
        line.write(byte)
    if said is not None and said[2] and not line.break_condition:
        line.cd = False  # the far device answers the break's end by dropping DCD
    manager.check_modem_lines()
    now = (line.dtr, line.rts, line.break_condition)
    if now != said:
        print('lines dtr=%d rts=%d break=%d' % now, flush=True)
        said = now
)";

TEST(CliControlLines, DtrRtsAndABreakReachTheLineBeforeWhatIsSentAndItsModemLinesAreSaid) {
  struct stat st {};
  ASSERT_EQ(stat(kPython, &st), 0);
  test::PeerProcess server({kPython, "-c", kServer});
  std::string portNumber;
  ASSERT_TRUE(server.WaitForNumberAfter("listening ", 10000, &portNumber)) << server.Output();
  CliProcess cli({"rfc2217://127.0.0.1:" + portNumber, "--dtr", "off", "--rts", "off", "--break",
                  "100", "--send", "x"});
  ASSERT_TRUE(server.WaitForOutput("written x", 10000)) << server.Output() << cli.Stderr();
  const std::string out = server.Output();
  // In order: the opening raised both, then lowered each, then the break, its end, the send.
  std::size_t at = 0;
  for (const char* step : {"lines dtr=0 rts=0 break=0", "lines dtr=0 rts=0 break=1",
                           "lines dtr=0 rts=0 break=0", "written x"}) {
    const std::size_t found = out.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " after " << at << ":\n" << out;
    at = found + 1;
  }
  EXPECT_EQ(out.find("written during the break"), std::string::npos) << out;
  // The modem lines' change is an event on standard error, not data.
  EXPECT_TRUE(cli.WaitForStderr(": modem lines now CTS on, DSR off, DCD off, RI off\n"))
      << cli.Stderr();
  EXPECT_EQ(cli.Stdout(), "") << "standard output is the line's data only";
  EXPECT_EQ(cli.Stderr().find("request"), std::string::npos) << "nothing refused: " << cli.Stderr();
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.WaitForExit(), 128 + SIGTERM);
}

// A pseudo-terminal has no DTR, RTS or break: each refusal is one line on standard error, and
// the run goes on (what is sent still goes, after the break that was refused).
TEST(CliControlLines, ALineWithoutThemSaysSoAndTheRunGoesOn) {
  test::PtyPair instrument;
  CliProcess cli(
      {instrument.SlavePath(), "--dtr", "off", "--break", "50", "--send", "go", "--flow", "none"});
  const std::string port = "comunicacao-cli: " + instrument.SlavePath();
  ASSERT_TRUE(cli.WaitForStderr(port + ": the DTR off request was refused: the device has no " +
                                "such line or cannot set it\n"))
      << cli.Stderr();
  ASSERT_TRUE(cli.WaitForStderr(port + ": the break request was refused: the device has no " +
                                "such line or cannot set it\n"))
      << cli.Stderr();
  const std::vector<std::uint8_t> sent = instrument.Receive(2);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "go");
  const std::string err = cli.Stderr();
  EXPECT_LT(err.find(" open at "), err.find("DTR off")) << "said after the settings: " << err;
  EXPECT_EQ(err.find("the line runs at"), std::string::npos) << "no setting refused: " << err;
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.WaitForExit(), 128 + SIGTERM);
}

// ser2net in front of a pseudo-terminal cannot drive its lines: a request it leaves
// unanswered is said as an unanswered line setting is, and the run goes on.
TEST(CliControlLines, ARequestADeviceServerLeavesUnansweredIsSaid) {
  test::PtyPair served;
  test::Ser2netServer server(served.SlavePath());
  ASSERT_TRUE(server.Started()) << server.Output();
  CliProcess cli({server.Url(), "--dtr", "off", "--send", "go"});
  const std::string port = "comunicacao-cli: " + server.Url();
  ASSERT_TRUE(cli.WaitForStderr(port + ": the device server left the DTR off request unanswered\n",
                                1, 20000))
      << cli.Stderr();
  // The opening's own request to raise RTS, asked on, is named as before.
  EXPECT_NE(cli.Stderr().find(port + ": the device server left the RTS request unanswered\n"),
            std::string::npos)
      << cli.Stderr();
  const std::vector<std::uint8_t> sent = served.Receive(2);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "go");
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.WaitForExit(), 128 + SIGTERM);
}

struct BadLineOption {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

class CliBadLineOptionTest : public ::testing::TestWithParam<BadLineOption> {};

TEST_P(CliBadLineOptionTest, IsRefusedWithOneLineAndStatus2) {
  CliProcess cli(GetParam().args);
  EXPECT_EQ(cli.WaitForExit(), 2) << cli.Stderr();
  const std::string err = cli.Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(GetParam().reason), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, CliBadLineOptionTest,
    ::testing::Values(
        BadLineOption{"Flow", {"--flow", "dsrdtr", "/dev/null"}, "--flow: 'dsrdtr' is not none"},
        BadLineOption{"Dtr", {"--dtr", "1", "/dev/null"}, "--dtr: '1' is not on or off"},
        BadLineOption{"Rts", {"--rts", "", "/dev/null"}, "--rts: '' is not on or off"},
        BadLineOption{"RtsUnderRtsCts",
                      {"--rts", "on", "--flow", "rtscts", "/dev/null"},
                      "--rts cannot be combined with --flow rtscts"},
        BadLineOption{"BreakZero", {"--break", "0", "/dev/null"}, "--break: '0' is not"},
        BadLineOption{"BreakTooLong", {"--break", "10001", "/dev/null"}, "from 1 to 10000"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

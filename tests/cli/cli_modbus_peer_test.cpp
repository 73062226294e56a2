// comunicacao-cli as a Modbus RTU master against a real slave: Debian's pymodbus serving
// holding registers on one end of a socat pseudo-terminal pair, with mbpoll as a second
// master reading the same registers for a cross-check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "support/files.h"
#include "support/peer_process.h"
#include "support/pty_pair.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::CliProcess;

// Holding registers 0..3 hold 42..45 as the slave's clients address them (pymodbus shows
// register n of its block at address n - 1).
const char* const kSlave =
    "import sys\n"
    "from pymodbus.server import StartSerialServer\n"
    "from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext\n"
    "from pymodbus.datastore import ModbusSequentialDataBlock\n"
    "from pymodbus.transaction import ModbusRtuFramer\n"
    "block = ModbusSequentialDataBlock(0, [0, 42, 43, 44, 45] + [0] * 100)\n"
    "store = ModbusSlaveContext(hr=block, ir=block)\n"
    "print('serving', flush=True)\n"
    "StartSerialServer(context=ModbusServerContext(slaves=store, single=True),\n"
    "                  framer=ModbusRtuFramer, port=sys.argv[1], baudrate=9600)\n";

class ModbusSlaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socat = std::make_unique<test::PeerProcess>(std::vector<std::string>{
        "/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + dir.File("master"),
        "pty,raw,echo=0,link=" + dir.File("slave")});
    ASSERT_TRUE(socat->WaitForOutput("starting data transfer loop", 10000)) << socat->Output();
    slave = std::make_unique<test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-c", kSlave, dir.File("slave")});
    ASSERT_TRUE(slave->WaitForOutput("serving", 10000))
        << "pymodbus (tools/bootstrap installs it): " << slave->Output();
    // mbpoll reads registers 1 and 2 (0-based 0 and 1) once the slave answers at all.
    for (int attempt = 0; attempt < 20 && mbpollSays.empty(); ++attempt) {
      test::PeerProcess mbpoll({"/usr/bin/mbpoll", "-m", "rtu", "-a", "1", "-r", "1", "-c", "2",
                                "-t", "4", "-b", "9600", "-P", "none", "-o", "0.5", "-1",
                                dir.File("master")});
      if (mbpoll.WaitForOutput("[2]:", 3000)) mbpollSays = mbpoll.Output();
    }
    ASSERT_FALSE(mbpollSays.empty()) << "mbpoll got no answer from the slave";
  }

  test::TempDir dir;
  std::unique_ptr<test::PeerProcess> socat;
  std::unique_ptr<test::PeerProcess> slave;
  std::string mbpollSays;
};

std::vector<int> RegistersSaid(const std::string& mbpollOutput) {
  std::vector<int> values;
  std::istringstream lines(mbpollOutput);
  for (std::string line; std::getline(lines, line);) {
    int index = 0, value = 0;
    if (std::sscanf(line.c_str(), "[%d]: %d", &index, &value) == 2) values.push_back(value);
  }
  return values;
}

// Two requests sent back to back: the slave's two replies come with no silence between
// them, and are two frames, each with its CRC right and the registers mbpoll read.
TEST_F(ModbusSlaveTest, TwoRequestsBackToBackAreTwoGoodFrames) {
  ASSERT_EQ(RegistersSaid(mbpollSays), (std::vector<int>{42, 43}));
  CliProcess cli({dir.File("master"), "--frame", "modbus", "--hex", "--send",
                  "\\x01\\x03\\x00\\x00\\x00\\x02", "--send", "\\x01\\x03\\x00\\x01\\x00\\x01",
                  "--append-check", "modbus", "--count", "2", "--timeout", "10"});
  ASSERT_EQ(cli.WaitForExit(15000), 0) << cli.Stderr();
  const std::vector<std::string> lines = cli.StdoutLines();
  ASSERT_EQ(lines.size(), 2u) << cli.Stdout();
  EXPECT_EQ(lines[0].rfind("01 03 04 00 2A 00 2B ", 0), 0u) << lines[0];  // 42, 43
  EXPECT_EQ(lines[1].rfind("01 03 02 00 2B ", 0), 0u) << lines[1];        // 43
  for (const std::string& line : lines) EXPECT_EQ(line.find("  ["), std::string::npos) << line;
}

// Raw descriptor on a pseudo-terminal's path.
int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

Bytes ReadBytes(int fd, std::size_t count, int timeoutMs) {
  Bytes got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    std::uint8_t buffer[256];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// The test sits on the line between the program and the slave and damages one reply's CRC
// on the way: the frame is shown, marked.
TEST_F(ModbusSlaveTest, AReplyWithABadCrcIsShownMarked) {
  test::PtyPair line;
  CliProcess cli({line.SlavePath(), "--frame", "modbus", "--hex", "--send",
                  "\\x01\\x03\\x00\\x00\\x00\\x02", "--append-check", "modbus", "--count", "1",
                  "--timeout", "10"});
  ASSERT_TRUE(cli.WaitForStderr(" open at ")) << cli.Stderr();
  const Bytes request = line.Receive(8);
  ASSERT_EQ(request.size(), 8u) << cli.Stderr();
  const int slaveSide = OpenRaw(dir.File("master"));
  ASSERT_GE(slaveSide, 0);
  ASSERT_EQ(write(slaveSide, request.data(), request.size()), 8);
  Bytes reply = ReadBytes(slaveSide, 9, 5000);
  close(slaveSide);
  ASSERT_EQ(reply.size(), 9u);
  reply.back() ^= 0xFF;
  line.Send(reply);
  ASSERT_EQ(cli.WaitForExit(15000), 0) << cli.Stderr();
  const std::vector<std::string> lines = cli.StdoutLines();
  ASSERT_EQ(lines.size(), 1u) << cli.Stdout();
  EXPECT_EQ(lines[0].rfind("01 03 04 00 2A 00 2B ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("  [bad check]"), std::string::npos) << lines[0];
}

}  // namespace

// How a run of comunicacao-cli ends while the device is still talking: the burst being received
// is let in and printed, a device that never pauses is cut off at the end's limit (and what was
// not shown is counted), and a flood from the far end does not keep --timeout or a signal from
// being served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "cli_process.h"
#include "support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using test::CliProcess;

constexpr char kOpen[] = " open at ";
constexpr char kUnshown[] = " bytes received at the end were not shown";

// The far end of the line on a thread of its own, until stopped.
class Device {
 public:
  ~Device() { Stop(); }
  // One byte of `text` after another, `gap` apart (shorter than the read interval, so all of
  // them are one burst), then silence.
  void Trickle(int master, std::string text, std::chrono::milliseconds gap) {
    Run([=, this] {
      for (char c : text) {
        if (stop_) return;
        if (write(master, &c, 1) != 1) return;
        std::this_thread::sleep_for(gap);  // the device's own pace
      }
    });
  }
  // As many bytes as the line takes, without a pause. Non-blocking, as a write into a line
  // nobody reads any more would never return.
  void Flood(int master) {
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    Run([=, this] {
      const std::string chunk(4096, 'F');
      while (!stop_) {
        pollfd p{master, POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (write(master, chunk.data(), chunk.size()) < 0 && errno != EAGAIN) return;
      }
    });
  }
  // Answers every ENQ that comes with `reply`.
  void Answer(int master, std::string reply) {
    Run([=, this] {
      while (!stop_) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char in[256];
        const ssize_t n = read(master, in, sizeof in);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i)
          if (in[i] == 0x05 && write(master, reply.data(), reply.size()) < 0) return;
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  template <class F>
  void Run(F body) {
    thread_ = std::thread(body);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::unique_ptr<CliProcess> Start(const test::PtyPair& line, std::vector<std::string> args) {
  args.insert(args.begin(), line.SlavePath());
  auto cli = std::make_unique<CliProcess>(args);
  EXPECT_TRUE(cli->WaitForStderr(kOpen)) << cli->Stderr();
  return cli;
}

// A reply that straddles the end: its bytes began before the end and go on after it. Every
// byte of it is printed, on one line, and the run ends with the end's own status.
TEST(CliEndTest, ARunEndingInsideABurstPrintsThatBurst) {
  const std::string reply = "0123456789ABCDEF";  // 1.6 s at 0.1 s a byte
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;  // sent after the fifth byte, or 0
    int status;
  };
  const Case cases[] = {
      {"timeout", {"--timeout", "1"}, 0, 0},
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
      {"SIGINT", {}, SIGINT, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    test::PtyPair line;
    auto cli = Start(line, c.args);
    Device device;
    if (c.signal != 0) {
      device.Trickle(line.MasterFd(), reply.substr(0, 5), 100ms);
      device.Stop();
      cli->Signal(c.signal);
      device.Trickle(line.MasterFd(), reply.substr(5, 4), 100ms);
    } else {
      device.Trickle(line.MasterFd(), reply.substr(0, 13), 100ms);  // 1.3 s: past the end
    }
    EXPECT_EQ(cli->WaitForExit(), c.status) << c.name << ": " << cli->Stderr();
    const std::string expected = c.signal != 0 ? reply.substr(0, 9) : reply.substr(0, 13);
    EXPECT_EQ(cli->Stdout(), expected + "\n") << c.name << ": " << cli->Stderr();
    EXPECT_EQ(cli->Stderr().find(kUnshown), std::string::npos) << c.name << ": " << cli->Stderr();
  }
}

// Polls closer than the read interval make the replies one long burst; the program says so
// once, and at the end, when it stops polling, the burst ends and is printed.
TEST(CliEndTest, PollingFasterThanABurstEndsWarnsAndStillPrints) {
  test::PtyPair line;
  Device device;
  device.Answer(line.MasterFd(), "R");
  auto cli = Start(line, {"--enq-every", "0.2", "--timeout", "1.5"});
  EXPECT_EQ(cli->WaitForExit(), 0) << cli->Stderr();
  EXPECT_FALSE(cli->StdoutLines().empty()) << cli->Stderr();
  EXPECT_NE(cli->Stdout().find("RRR"), std::string::npos) << cli->Stdout();
  const std::string warning =
      "--enq-every 0.2 s is shorter than the 0.25 s without a byte that "
      "ends a burst: replies will run together";
  const std::string& err = cli->Stderr();
  ASSERT_NE(err.find(warning), std::string::npos) << err;
  EXPECT_EQ(err.find(warning, err.find(warning) + 1), std::string::npos) << "said once: " << err;
}

// A device that never pauses: the run still ends soon after --timeout or a signal, although
// the message queue is never empty, and the bytes it could not show are counted.
TEST(CliEndTest, AFloodingDeviceIsCutAtTheLimitAndTheRestCounted) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;
    int status;
  };
  const Case cases[] = {
      {"timeout", {"--timeout", "1"}, 0, 0},
      {"timeout before count", {"--timeout", "1", "--count", "1000000"}, 0, 3},
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    test::PtyPair line;
    Device device;
    auto cli = Start(line, c.args);  // once open: the line is raw, nothing echoes the flood
    cli->DiscardStdout();
    device.Flood(line.MasterFd());
    if (c.signal != 0) {
      // Well into the flood: bursts are being printed.
      while (cli->StdoutBytes() < 64 * 1024 && !cli->WaitForExit(10).has_value()) {
      }
      cli->Signal(c.signal);
    }
    // Hang guard only: the end comes within the limit (1 s) after its cause.
    EXPECT_EQ(cli->WaitForExit(15000), c.status) << c.name << ": " << cli->Stderr();
    EXPECT_GT(cli->StdoutBytes(), 0u) << c.name;
    EXPECT_NE(cli->Stderr().find(kUnshown), std::string::npos) << c.name << ": " << cli->Stderr();
  }
}

// While the end waits for the line to pause, a second Ctrl-C ends the run at once.
TEST(CliEndTest, ASecondCtrlCEndsAtOnce) {
  test::PtyPair line;
  Device device;
  auto cli = Start(line, {});
  cli->DiscardStdout();
  device.Flood(line.MasterFd());
  while (cli->StdoutBytes() < 64 * 1024 && !cli->WaitForExit(10).has_value()) {
  }
  cli->Signal(SIGINT);
  ASSERT_TRUE(cli->WaitForStderr("ended by SIGINT")) << cli->Stderr();
  cli->Signal(SIGINT);
  EXPECT_EQ(cli->WaitForExit(15000), 128 + SIGINT) << cli->Stderr();
  EXPECT_NE(cli->Stderr().find("ended by SIGINT again, at once"), std::string::npos)
      << cli->Stderr();
}

}  // namespace

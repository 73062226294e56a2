// How a run of comunicacao-cli ends while the device is still talking: the burst being received
// is let in and printed, a device that never pauses is cut off at the end's limit (its burst
// printed as far as it came, marked cut), and a flood from the far end does not keep --timeout or a
// signal from being served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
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
  // A byte every `gap`, without end.
  void Chatter(int master, std::chrono::milliseconds gap) {
    Run([=, this] {
      while (!stop_) {
        const char c = 'c';
        if (write(master, &c, 1) != 1) return;
        ++sent_;
        std::this_thread::sleep_for(gap);  // the device's own pace
      }
    });
  }
  std::size_t Sent() const { return sent_; }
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
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

std::unique_ptr<CliProcess> Start(const test::PtyPair& line, std::vector<std::string> args) {
  args.insert(args.begin(), line.SlavePath());
  auto cli = std::make_unique<CliProcess>(args);
  EXPECT_TRUE(cli->WaitForStderr(kOpen)) << cli->Stderr();
  return cli;
}

// One byte of `text` after another, `gap` apart: shorter than the read interval, so all of
// them are one burst.
void Trickle(int master, const std::string& text, std::chrono::milliseconds gap) {
  for (char c : text) {
    ASSERT_EQ(write(master, &c, 1), 1);
    std::this_thread::sleep_for(gap);  // the device's own pace
  }
}

// One way to end a run: its options, the signal sent (0: none; when, each test says) and the
// exit status it ends with.
struct EndCase {
  const char* name;
  std::vector<std::string> args;
  int signal;
  int status;
};

// A reply that straddles the end: its bytes began before the end and go on after it. Every
// byte of it is printed, on one line, and the run ends with the end's own status.
TEST(CliEndTest, ARunEndingInsideABurstPrintsThatBurst) {
  const std::string reply = "0123456789ABCDEF";
  const EndCase cases[] = {
      {"timeout", {"--timeout", "1"}, 0, 0},
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
      {"SIGINT", {}, SIGINT, 128 + SIGINT},
  };
  for (const EndCase& c : cases) {
    test::PtyPair line;
    auto cli = Start(line, c.args);
    std::string sent;
    if (c.signal != 0) {
      sent = reply.substr(0, 9);
      Trickle(line.MasterFd(), sent.substr(0, 5), 100ms);
      cli->Signal(c.signal);
      Trickle(line.MasterFd(), sent.substr(5), 100ms);
    } else {
      sent = reply.substr(0, 13);  // 1.3 s from the opening: past the end
      Trickle(line.MasterFd(), sent, 100ms);
    }
    EXPECT_EQ(cli->WaitForExit(), c.status) << c.name << ": " << cli->Stderr();
    EXPECT_EQ(cli->Stdout(), sent + "\n") << c.name << ": " << cli->Stderr();
    EXPECT_EQ(cli->Stderr().find(kUnshown), std::string::npos) << c.name << ": " << cli->Stderr();
  }
}

// Polls closer than the read interval make the replies one long burst; the program says so
// once, and at the end, when it stops polling, the burst ends and is printed.
TEST(CliEndTest, PollingFasterThanABurstEndsWarnsAndStillPrints) {
  test::PtyPair line;
  Device device;
  auto cli = Start(line, {"--enq-every", "0.2", "--timeout", "1.5"});
  device.Answer(line.MasterFd(), "R");  // once open (before, the far end reads only EIO)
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

// A device that never pauses (a byte every 20 ms: no burst ever ends) is cut off at the end's
// limit. The burst it was sending is printed as far as the line had received it, marked cut, in
// the view and framing chosen; only bytes the line had not delivered by the close are counted.
TEST(CliEndTest, ADeviceThatNeverPausesIsCutAtTheLimitAndItsBurstPrintedCut) {
  const EndCase cases[] = {
      {"timeout", {"--timeout", "0.5"}, 0, 0},
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
      {"SIGINT, framed as lines", {"--frame", "line"}, SIGINT, 128 + SIGINT},
      {"timeout, controls view", {"--timeout", "0.5", "--controls"}, 0, 0},
  };
  for (const EndCase& c : cases) {
    test::PtyPair line;
    Device device;
    auto cli = Start(line, c.args);
    device.Chatter(line.MasterFd(), 20ms);
    if (c.signal != 0) {
      EXPECT_FALSE(cli->WaitForExit(300).has_value()) << c.name;
      cli->Signal(c.signal);
    }
    EXPECT_EQ(cli->WaitForExit(), c.status) << c.name << ": " << cli->Stderr();
    device.Stop();
    const std::string out = cli->Stdout();
    const std::string& err = cli->Stderr();
    const std::size_t shown = out.find_first_not_of('c');
    ASSERT_NE(shown, std::string::npos) << c.name << ": " << out;
    EXPECT_GT(shown, 0u) << c.name << ": " << out;
    EXPECT_EQ(out.substr(shown), "  [cut]\n") << c.name << ": one line, cut: " << out;
    // Bytes that came after the line's last read was ended are all the end may leave unshown.
    unsigned long unshown = 0;
    const std::size_t at = err.find(kUnshown);
    if (at != std::string::npos) {
      const std::size_t from = err.rfind("comunicacao-cli: ", at) + 17;
      unshown = std::stoul(err.substr(from, at - from));
    }
    EXPECT_LE(shown + unshown, device.Sent()) << c.name << ": " << err;
  }
}

// A flood keeps the message queue full; --timeout and signals are still served, and the run
// ends soon after them: at most the end's limit (1 s) and then the time to print the bursts
// received by then (the read thread may be up to 16384 blocks ahead of the printing; on a
// slow, loaded run that takes many seconds). The program takes nothing more meanwhile.
TEST(CliEndTest, AFloodDoesNotKeepTheEndFromComing) {
  // The three cases share the test's time (ctest gives each test 120 s).
  const auto deadline = std::chrono::steady_clock::now() + 100s;
  const EndCase cases[] = {
      {"timeout", {"--timeout", "1"}, 0, 0},
      {"timeout before count", {"--timeout", "1", "--count", "1000000"}, 0, 3},
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
  };
  for (const EndCase& c : cases) {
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
    // A hang guard only (see above).
    const std::size_t atWait = cli->StdoutBytes();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int bound = static_cast<int>(std::clamp<long>(left.count(), 0, 60000));
    EXPECT_EQ(cli->WaitForExit(bound), c.status)
        << c.name << ": not ended within " << bound << " ms; " << atWait
        << " bytes printed when the wait began, " << cli->StdoutBytes() << " by now; "
        << cli->Stderr();
    EXPECT_GT(cli->StdoutBytes(), 0u) << c.name;
  }
}

// While the end waits for the line to pause, a second Ctrl-C ends the run at once.
TEST(CliEndTest, ASecondCtrlCEndsAtOnce) {
  test::PtyPair line;
  Device device;
  auto cli = Start(line, {});
  device.Chatter(line.MasterFd(), 20ms);  // the end would wait its whole limit
  EXPECT_FALSE(cli->WaitForExit(100).has_value());
  cli->Signal(SIGINT);
  ASSERT_TRUE(cli->WaitForStderr("ended by SIGINT")) << cli->Stderr();
  cli->Signal(SIGINT);
  EXPECT_EQ(cli->WaitForExit(15000), 128 + SIGINT) << cli->Stderr();
  EXPECT_NE(cli->Stderr().find("ended by SIGINT again, at once"), std::string::npos)
      << cli->Stderr();
}

}  // namespace

// comunicacao-cli with readers that stall: standard output or error on a pipe nobody reads
// (a pager the user paused). The run still ends on time, by --timeout or a single signal,
// closing the port the orderly way; a reader that is only slow loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "stalled_pipes.h"
#include "support/files.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using test::Sender;
using test::StalledPipes;
using Pipe = StalledPipes::Pipe;

constexpr char kOpen[] = " open at ";
constexpr int kHangGuardMs = 20000;  // a hang guard only: each end comes within a second or two

// The bursts the line's log says were read.
std::size_t ReadsLogged(const std::string& log) {
  std::size_t reads = 0;
  for (const std::string& line : test::SplitCrLf(test::ReadWholeFile(log)))
    if (line == "Got something from Comm port!!!") ++reads;
  return reads;
}

// Waits (looking every few milliseconds, within a bound) until the log shows `more` reads
// beyond `since`: bursts read after the output stalled, which the program must be holding.
bool WaitForReadsLogged(const std::string& log, std::size_t since, std::size_t more) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (ReadsLogged(log) < since + more) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool ClosedInOrder(const std::string& log) {
  const auto lines = test::SplitCrLf(test::ReadWholeFile(log));
  return std::find(lines.begin(), lines.end(), "Stopping the Comm") != lines.end();
}

// The time to end is a figure to read in the test's output, not a pass mark.
void Report(const char* name, Clock::time_point cause) {
  const double seconds = std::chrono::duration<double>(Clock::now() - cause).count();
  std::printf("[ figure ] %s: ended %.3f s after its cause\n", name, seconds);
  ::testing::Test::RecordProperty(name, std::to_string(seconds));
}

struct EndCase {
  const char* name;
  std::vector<std::string> args;
  int signal;  // 0: the end is --timeout's
  int status;
};

// A flood into a standard output nobody reads: the program's output stalls at once. The end
// still comes, the port is closed the orderly way, and what was not written is said.
TEST(StalledOutputTest, AnEndComesOnTimeWhileStandardOutputIsUnread) {
  const EndCase cases[] = {
      {"timeout", {"--timeout", "1"}, 0, 0},
      {"one SIGINT", {}, SIGINT, 128 + SIGINT},
      {"one SIGTERM", {}, SIGTERM, 128 + SIGTERM},
  };
  for (const EndCase& c : cases) {
    test::PtyPair line;
    test::TempDir dir;
    const std::string log = dir.File("line.log");
    std::vector<std::string> args{line.SlavePath(), "--log", log};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Clock::time_point started = Clock::now();
    StalledPipes cli(args, Pipe::kStalled, Pipe::kRead);
    ASSERT_TRUE(cli.WaitForStderr(kOpen)) << c.name << ": " << cli.Stderr();
    Sender flood(line.MasterFd(), std::string(64 * 1024, 'x'), true);
    ASSERT_TRUE(cli.WaitForStdoutWritten()) << c.name << ": " << cli.Stderr();
    // The one-page pipe takes no more after that first write: what is read from now on waits
    // in the program, and the end must say it was not written.
    ASSERT_TRUE(WaitForReadsLogged(log, ReadsLogged(log), 2)) << c.name << ": " << cli.Stderr();
    Clock::time_point cause = started + std::chrono::seconds(1);
    if (c.signal != 0) {
      cause = Clock::now();
      cli.Signal(c.signal);
    }
    const std::optional<int> status = cli.WaitForExit(kHangGuardMs);
    if (status) Report(c.name, cause);
    EXPECT_EQ(status, c.status) << c.name << ": " << cli.Stderr();
    EXPECT_NE(cli.Stderr().find(" bytes of output were not written"), std::string::npos)
        << c.name << ": " << cli.Stderr();
    EXPECT_TRUE(ClosedInOrder(log)) << c.name << ": " << test::ReadWholeFile(log);
  }
}

// Standard error that takes nothing: its notices wait or are dropped, the run goes on and ends.
TEST(StalledOutputTest, AnUnreadStandardErrorHoldsNothingUp) {
  const EndCase cases[] = {
      // Full before the program starts: its first notice ("open at") finds no room.
      {"notices behind a full pipe", {"--enq", "--timeout", "1"}, 0, 0},
      // The component's log fills it with a line for every read; the log gives up (a failed
      // log is a failure of the run) but the program's own notices must not wait either.
      {"the log on standard error", {"--log", "/dev/stderr", "--timeout", "1"}, 0, 1},
  };
  for (const EndCase& c : cases) {
    test::PtyPair line;
    std::vector<std::string> args{line.SlavePath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Clock::time_point started = Clock::now();
    StalledPipes cli(args, Pipe::kRead, Pipe::kStalledFull);
    Sender flood(line.MasterFd(), std::string(64 * 1024, 'x'), true);
    const std::optional<int> status = cli.WaitForExit(kHangGuardMs);
    if (status) Report(c.name, started + std::chrono::seconds(1));
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_GT(cli.Stdout().size(), 0u) << c.name << ": bursts were printed meanwhile";
  }
}

// A reader far behind (more than the program's output backlog and the pipe together): the
// component keeps the bursts and the line holds, so every byte comes out, in order.
TEST(StalledOutputTest, ASlowReaderLosesNothing) {
  std::string pattern;
  for (unsigned i = 0; pattern.size() < 4u * 1024 * 1024; ++i) pattern += std::to_string(i) + ',';
  test::PtyPair line(test::PtyPair::Start::kRaw);
  StalledPipes cli({line.SlavePath()}, Pipe::kStalled, Pipe::kRead);
  ASSERT_TRUE(cli.WaitForStderr(kOpen)) << cli.Stderr();
  Sender sender(line.MasterFd(), pattern, false);
  ASSERT_TRUE(sender.WaitUntilSent(60000)) << "sent " << sender.Sent();

  cli.ReadStdout();  // the pager goes on
  // One line per burst: without their line ends the lines are the bytes sent.
  const auto withoutLineEnds = [](const std::string& out) {
    std::string bytes;
    for (char ch : out)
      if (ch != '\n') bytes.push_back(ch);
    return bytes;
  };
  cli.WaitForStdout(
      [&](const std::string& out) {
        return out.size() >= pattern.size() && withoutLineEnds(out).size() >= pattern.size();
      },
      60000);
  const std::string shown = withoutLineEnds(cli.Stdout());
  EXPECT_TRUE(shown == pattern)
      << "shown " << shown.size() << " of " << pattern.size() << " bytes, first difference at "
      << std::mismatch(shown.begin(), shown.end(), pattern.begin(), pattern.end()).first -
             shown.begin();
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.WaitForExit(kHangGuardMs), 128 + SIGTERM) << cli.Stderr();
  EXPECT_EQ(cli.Stderr().find("not written"), std::string::npos) << cli.Stderr();
}

}  // namespace

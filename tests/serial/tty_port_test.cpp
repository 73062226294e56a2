// A real tty port on a kernel pseudo-terminal: the test plays the far end on the master. The
// pty is left at the kernel's defaults, as a just-plugged adapter is: the port sets its own mode.
#include <gtest/gtest.h>
#include <platform/winapi.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <thread>

#include "serial/overlapped_op.h"
#include "serial/serial_port.h"
#include "support/pty_pair.h"

extern char** environ;

using namespace serial_test;

namespace {

class TtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = OpenPort(pty_.SlavePath());
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }

  // One read of up to `count` bytes, waited for; returns the bytes.
  std::vector<std::uint8_t> ReadOnce(DWORD count) {
    std::vector<std::uint8_t> buffer(count);
    OverlappedOp op;
    DWORD n = 0;
    if (!ReadFile(port_, buffer.data(), count, &n, &op.ov)) {
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
      if (!op.WaitEnded()) {
        ADD_FAILURE() << "a read of " << count << " bytes did not end within its bound";
        PurgeComm(port_, PURGE_RXABORT);  // it must end before its buffer goes
      }
      Outcome r = ResultOf(port_, op);
      EXPECT_TRUE(r.ok) << r.error;
      n = r.count;
    }
    buffer.resize(n);
    return buffer;
  }

  test::PtyPair pty_{test::PtyPair::Start::kKernelDefaults};
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;  // every value, 0xFF included, which the kernel doubles on the way
}

TEST_F(TtyPortTest, OpensAsACharacterDevice) {
  EXPECT_EQ(GetFileType(port_), FILE_TYPE_CHAR);
}

class BurstTest : public TtyPortTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BurstTest, BurstUpToTheReadSizeIsOneRead) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 50));
  auto sent = Pattern(GetParam());
  pty_.Send(sent);
  EXPECT_EQ(ReadOnce(2048), sent);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BurstTest, ::testing::Values(1, 100, 2047, 2048));

TEST_F(TtyPortTest, LongBurstArrivesAsFullReadsThenTheRest) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  auto sent = Pattern(5000);
  pty_.Send(sent);
  std::vector<std::uint8_t> got;
  std::vector<std::size_t> sizes;
  while (got.size() < sent.size()) {
    auto part = ReadOnce(2048);
    ASSERT_FALSE(part.empty());
    sizes.push_back(part.size());
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2048, 2048, 904}));
  EXPECT_EQ(got, sent);
}

TEST_F(TtyPortTest, ReadWithNoDataWaitsWithoutLimit) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 30));
  OverlappedOp read;
  std::uint8_t buffer[4];
  ASSERT_FALSE(ReadFile(port_, buffer, 4, nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  // A second line with the same time-outs: its burst ends its read only after the interval,
  // so by then our quiet read has outlived any time-out it could have had.
  test::PtyPair other(test::PtyPair::Start::kKernelDefaults);
  HANDLE clock = OpenPort(other.SlavePath());
  ASSERT_NE(clock, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetIntervalTimeouts(clock, 30));
  OverlappedOp tick;
  std::uint8_t t[8];
  ASSERT_FALSE(ReadFile(clock, t, sizeof t, nullptr, &tick.ov));
  other.Send("x");
  ASSERT_TRUE(tick.WaitEnded());
  CloseHandle(clock);

  EXPECT_FALSE(read.Signalled());
  EXPECT_EQ(ResultOf(port_, read).error, ERROR_IO_INCOMPLETE);
  pty_.Send("late");
  ASSERT_TRUE(read.WaitEnded());
  Outcome r = ResultOf(port_, read);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), r.count), "late");
}

TEST_F(TtyPortTest, ReadFinishesAtOnceWhenTheWholeCountIsQueued) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  pty_.Send("0123456789");
  EXPECT_EQ(ReadOnce(5), Bytes("01234"));
  std::uint8_t buffer[5];
  DWORD n = 0;
  OverlappedOp op;
  ASSERT_TRUE(ReadFile(port_, buffer, 5, &n, &op.ov)) << GetLastError();
  EXPECT_EQ(n, 5u);
  EXPECT_TRUE(op.Signalled());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "56789");
}

// Bytes the kernel already holds when ReadFile is called (the master's write has returned)
// count as there: the read takes them itself, after what the port had queued.
TEST_F(TtyPortTest, ReadTakesWhatTheKernelHoldsAtOnceAfterTheQueue) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  pty_.Send("0123456789");
  std::uint8_t buffer[16];
  DWORD n = 0;
  OverlappedOp first;
  ASSERT_TRUE(ReadFile(port_, buffer, 4, &n, &first.ov)) << GetLastError();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "0123");
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port_, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 6u);  // the rest was taken from the kernel with it

  pty_.Send("abcdef");
  OverlappedOp second;
  ASSERT_TRUE(ReadFile(port_, buffer, 12, &n, &second.ov)) << GetLastError();
  EXPECT_TRUE(second.Signalled());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "456789abcdef");
  ASSERT_TRUE(ClearCommError(port_, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 0u);
}

// A read takes all the kernel holds and queues what it does not need. Reads smaller than what
// arrives between them keep the queue from ever emptying, so it wraps round its end many
// times; every byte still comes out once and in order. What waits unread is kept within what
// the queue holds by itself (a second read follows an arrival when the next would not fit), so
// the far end's writes never wait for a read on this thread.
TEST_F(TtyPortTest, ReadsSmallerThanTheArrivalsGetEveryByteInOrderAsTheQueueWraps) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 0));  // a read ends only when full: its size is exact
  constexpr std::size_t kQueue = platform::serial::SerialPort::kReceiveQueueBytes;
  constexpr std::size_t kArrival = 3000;
  constexpr DWORD kRead = 1777;  // smaller than an arrival; no divisor of the queue's size
  const auto sent = Pattern(4 * kQueue / kArrival * kArrival);  // round the queue four times
  std::vector<std::uint8_t> got;
  const auto waiting = [&](std::size_t sentSoFar) { return sentSoFar - got.size(); };
  for (std::size_t at = 0; at < sent.size(); at += kArrival) {
    if (!pty_.Send(std::vector<std::uint8_t>(sent.begin() + at, sent.begin() + at + kArrival))) {
      COMSTAT status{};
      ClearCommError(port_, nullptr, &status);
      FAIL() << "sent " << at << ", read " << got.size() << ", queued " << status.cbInQue;
    }
    do {
      auto part = ReadOnce(kRead);
      ASSERT_EQ(part.size(), kRead) << "after " << got.size() << " bytes";
      got.insert(got.end(), part.begin(), part.end());
    } while (waiting(at + kArrival) + kArrival > kQueue);
  }
  while (got.size() < sent.size()) {
    auto part =
        ReadOnce(static_cast<DWORD>(std::min<std::size_t>(kRead, sent.size() - got.size())));
    ASSERT_FALSE(part.empty()) << "after " << got.size() << " of " << sent.size() << " bytes";
    got.insert(got.end(), part.begin(), part.end());
  }
  const auto wrong = std::mismatch(got.begin(), got.end(), sent.begin());
  EXPECT_TRUE(wrong.first == got.end())
      << "first wrong byte at " << (wrong.first - got.begin()) << " of " << sent.size();
}

// Fewer bytes than asked, just taken from the kernel: they arrived now, so the read runs on
// and ends by the interval, or with the next bytes when they fill it.
TEST_F(TtyPortTest, ShortReadFromTheKernelRunsOnUntilTheIntervalOrFull) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 30));
  pty_.Send("abc");
  std::uint8_t buffer[8];
  OverlappedOp byInterval;
  ASSERT_FALSE(ReadFile(port_, buffer, 8, nullptr, &byInterval.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(byInterval.WaitEnded());
  Outcome r = ResultOf(port_, byInterval);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), r.count), "abc");

  ASSERT_TRUE(SetIntervalTimeouts(port_, 0));  // only a full buffer ends it now
  pty_.Send("defg");
  OverlappedOp byFull;
  ASSERT_FALSE(ReadFile(port_, buffer, 8, nullptr, &byFull.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty_.Send("hijk");
  ASSERT_TRUE(byFull.WaitEnded());
  r = ResultOf(port_, byFull);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), r.count), "defghijk");
}

// After reads that finished at once the port leaves the line to its reader for a while; when
// the reader stops, bytes arriving with no read pending are still taken in and announced.
TEST_F(TtyPortTest, BytesAreStillTakenInAfterTheReaderStops) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  pty_.Send("ab");
  EXPECT_EQ(ReadOnce(2), Bytes("ab"));
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
  OverlappedOp wait;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(port_, &mask, &wait.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  pty_.Send("xyz");
  ASSERT_TRUE(wait.WaitEnded());
  ASSERT_TRUE(ResultOf(port_, wait).ok);
  EXPECT_EQ(mask, static_cast<DWORD>(EV_RXCHAR));
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port_, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 3u);
}

TEST_F(TtyPortTest, PurgeAbortsThePendingReadAndEmptiesTheQueue) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  pty_.Send("abc");
  EXPECT_EQ(ReadOnce(1), Bytes("a"));
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port_, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 2u);
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR));
  ASSERT_TRUE(ClearCommError(port_, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 0u);

  OverlappedOp read;
  std::uint8_t buffer[8];
  ASSERT_FALSE(ReadFile(port_, buffer, 8, nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR));
  ASSERT_TRUE(read.Signalled());
  Outcome r = ResultOf(port_, read);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_OPERATION_ABORTED);

  pty_.Send("z");
  EXPECT_EQ(ReadOnce(8), Bytes("z"));
}

TEST_F(TtyPortTest, SecondOpenFailsWithSharingViolationInThisProcessAndAnother) {
  EXPECT_EQ(OpenPort(pty_.SlavePath()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  std::string filter = "--gtest_filter=TtyChild.OpenNamedPortAndExitWithLastError";
  std::string env = "SERIAL_TEST_CHILD_OPEN=" + pty_.SlavePath();
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  char* envp[] = {env.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe, nullptr, nullptr, argv, envp), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_SHARING_VIOLATION));

  CloseHandle(port_);
  port_ = OpenPort(pty_.SlavePath());
  EXPECT_NE(port_, INVALID_HANDLE_VALUE) << "free again once closed";
}

// Runs only as the child of the test above.
TEST(TtyChild, OpenNamedPortAndExitWithLastError) {
  const char* path = std::getenv("SERIAL_TEST_CHILD_OPEN");
  if (path == nullptr) GTEST_SKIP() << "only run by SecondOpenFails...";
  HANDLE port = OpenPort(path);
  std::_Exit(port == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError() & 0xFF) : 0);
}

TEST_F(TtyPortTest, ReaderAndWriterThreadsShareTheHandle) {
  ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  const auto out = Pattern(100 * 1024);
  const auto in = Pattern(50 * 1024);
  std::vector<std::uint8_t> farEndGot;
  std::thread farEnd([&] {
    pty_.Send(in);
    farEndGot = pty_.Receive(out.size());
  });
  std::thread writer([&] {
    OverlappedOp op;
    DWORD n = 0;
    if (!WriteFile(port_, out.data(), static_cast<DWORD>(out.size()), &n, &op.ov)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      if (!op.WaitEnded(30000)) {
        ADD_FAILURE() << "the write did not end: the far end stopped taking bytes";
        PurgeComm(port_, PURGE_TXABORT);  // it must end before its OVERLAPPED goes
      }
      Outcome r = ResultOf(port_, op);
      EXPECT_TRUE(r.ok) << r.error;
      n = r.count;
    }
    EXPECT_EQ(n, out.size());
  });
  std::vector<std::uint8_t> got;
  while (got.size() < in.size()) {
    auto part = ReadOnce(2048);
    if (part.empty()) break;  // failed already; the threads are joined first
    got.insert(got.end(), part.begin(), part.end());
  }
  writer.join();
  farEnd.join();
  EXPECT_EQ(got, in);
  EXPECT_EQ(farEndGot, out);
}

TEST_F(TtyPortTest, ArgumentsAndBusyDirectionsAreRefused) {
  OverlappedOp a, b;
  std::uint8_t buffer[4];
  ASSERT_FALSE(ReadFile(port_, buffer, 4, nullptr, &a.ov));
  EXPECT_FALSE(ReadFile(port_, buffer, 4, nullptr, &b.ov));
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  EXPECT_FALSE(ReadFile(port_, nullptr, 4, nullptr, &b.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(PurgeComm(port_, 0x10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetCommMask(port_, 0x10000));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD mask = 0;
  ASSERT_TRUE(SetCommMask(port_, 0));
  EXPECT_FALSE(WaitCommEvent(port_, &mask, &b.ov)) << "no event could end it";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT));  // end the read before its OVERLAPPED goes
}

}  // namespace

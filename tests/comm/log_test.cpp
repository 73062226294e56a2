// The diagnostic log: exact bytes of lines and error entries, the buffer, failures, threads.
#include <comm/Log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/testing.h>
#include <platform/vcl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace {

using platform::testing::ClearFaults;
using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;

// The system's own text for a code, as FormatMessageA gives it (line end included).
std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0x409, reinterpret_cast<LPSTR>(&text), 1, nullptr);
  if (n == 0) return {};
  std::string s(text, n);
  LocalFree(text);
  return s;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serial_log::SetLogFileName(path_);
    token_ = serial_log::OpenLogFile(path_);
  }
  void TearDown() override {
    ClearFaults();
    serial_log::CloseLogFile(token_);
    serial_log::SetLogFileName("");
  }
  std::string CloseAndRead() {
    serial_log::CloseLogFile(token_);
    return test::ReadWholeFile(path_);
  }
  std::uintmax_t FileSize() const { return std::filesystem::file_size(path_); }

  test::TempDir dir_;
  std::string path_ = dir_.File("comm.log");
  std::uint64_t token_ = 0;
};

TEST_F(LogTest, EachLineIsItsTextAndCrLf) {
  WriteLogLine("Stopping the Comm");
  WriteLogLine("Closing Read Thread ");
  WriteLogLine("");
  WriteLogLine(std::string(5000, 'x'));  // any length, whole
  EXPECT_EQ(CloseAndRead(),
            "Stopping the Comm\r\nClosing Read Thread \r\n\r\n" + std::string(5000, 'x') + "\r\n");
}

struct ErrorEntryCase {
  const char* name;
  DWORD code;
  const char* prefix;  // may be null
  std::string expected;
};

TEST_F(LogTest, ErrorEntriesHaveTheFixedLayout) {
  const std::string access = SystemText(ERROR_ACCESS_DENIED);
  ASSERT_GE(access.size(), 2u);
  ASSERT_EQ(access.substr(access.size() - 2), "\r\n") << "system texts end in CR LF";
  const std::vector<ErrorEntryCase> cases = {
      // The system text's CR LF puts the closing quote alone on the next line.
      {"null prefix", ERROR_ACCESS_DENIED, nullptr,
       "GetLastError returned: \"" + access + "\"\r\n"},
      {"prefix runs straight on", ERROR_ACCESS_DENIED, "Unable to create Read thread",
       "Unable to create Read threadGetLastError returned: \"" + access + "\"\r\n"},
      // No text for the code: the failure text has no line end, so the quote stays.
      {"unknown code", 123456789, "Unexpected ReadFile error: ",
       "Unexpected ReadFile error: GetLastError returned: \"FormatMessage failed on error "
       "123456789 for the following reason: 317\"\r\n"},
      {"high bit is negative", 0x80000005u, "Read WAIT_FAILED: ",
       "Read WAIT_FAILED: GetLastError returned: \"FormatMessage failed on error -2147483643 "
       "for the following reason: 317\"\r\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    LogSystemError(c.code, c.prefix);
    expected += c.expected;
  }
  EXPECT_EQ(CloseAndRead(), expected);
}

TEST_F(LogTest, ErrorEntryIsCutAfter1023Characters) {
  const std::string prefix(2000, 'p');
  LogSystemError(ERROR_ACCESS_DENIED, prefix.c_str());
  EXPECT_EQ(CloseAndRead(), std::string(1023, 'p') + "\r\n");
}

TEST_F(LogTest, NoMemoryForTheFailureTextGoesToTheDebugger) {
  platform::testing::DebugOutputCapture debug;
  const std::int64_t blocks = platform::testing::LiveLocalBlocks();
  InjectFault(Fault{FaultKind::FormatMessage, ERROR_MR_MID_NOT_FOUND});
  InjectFault(Fault{FaultKind::LocalAlloc, ERROR_NOT_ENOUGH_MEMORY});
  LogSystemError(ERROR_ACCESS_DENIED, "LocalAlloc: ");
  EXPECT_EQ(debug.Texts(), std::vector<std::string>{"Out of memory trying to FormatLastError"});
  EXPECT_EQ(platform::testing::LiveLocalBlocks(), blocks);
  EXPECT_EQ(CloseAndRead(), "LocalAlloc: Out of memory\r\n");
}

TEST_F(LogTest, WithoutANameNothingIsWrittenButTheTextIsStillFetchedAndFreed) {
  serial_log::SetLogFileName("");
  const std::int64_t blocks = platform::testing::LiveLocalBlocks();
  InjectFault(Fault{FaultKind::FormatMessage, ERROR_MR_MID_NOT_FOUND});
  EXPECT_NO_THROW(WriteLogLine("Stopping the Comm"));
  EXPECT_NO_THROW(LogSystemError(ERROR_ACCESS_DENIED, "x: "));
  EXPECT_EQ(platform::testing::FaultsFired(), 1) << "the text was fetched";
  EXPECT_EQ(platform::testing::LiveLocalBlocks(), blocks);
  EXPECT_EQ(CloseAndRead(), "");
}

TEST_F(LogTest, ANameWithoutAnOpenFileIsSkipped) {
  serial_log::CloseLogFile(token_);
  ASSERT_FALSE(serial_log::LogFileIsOpen());
  EXPECT_NO_THROW(WriteLogLine("Write thread not created"));
  EXPECT_EQ(test::ReadWholeFile(path_), "");
}

TEST_F(LogTest, FileGrowsIn128BytePiecesAndHoldsEveryLineAfterClosing) {
  const std::string line = "0123456789";  // 12 bytes with CR LF
  std::uintmax_t written = 0;
  bool grew = false;
  for (int i = 0; i < 40; ++i) {
    WriteLogLine(line);
    written += line.size() + 2;
    std::uintmax_t size = FileSize();
    EXPECT_EQ(size % 128, 0u) << "after line " << i;
    EXPECT_LE(size, written);
    EXPECT_GE(size + 128, written) << "at most one buffer held back";
    grew = grew || size > 0;
  }
  EXPECT_TRUE(grew);
  std::string bytes = CloseAndRead();
  EXPECT_EQ(bytes.size(), written);
  EXPECT_EQ(test::SplitCrLf(bytes), std::vector<std::string>(40, line));
}

TEST_F(LogTest, LinesFromThreeThreadsArriveWholeAndInOrder) {
  constexpr int kLines = 400;
  auto writer = [](int id) {
    for (int i = 0; i < kLines; ++i) {
      // Longer than the buffer, so a line's write always spans several flushes.
      WriteLogLine("thread " + std::to_string(id) + " line " + std::to_string(i) + " " +
                   std::string(150, static_cast<char>('a' + id)));
    }
  };
  std::thread a(writer, 0), b(writer, 1), c(writer, 2);
  a.join();
  b.join();
  c.join();
  std::vector<int> next(3, 0);
  for (const std::string& got : test::SplitCrLf(CloseAndRead())) {
    ASSERT_GE(got.size(), 8u);
    int id = got[7] - '0';
    ASSERT_TRUE(id >= 0 && id < 3) << got;
    EXPECT_EQ(got, "thread " + std::to_string(id) + " line " + std::to_string(next[id]) + " " +
                       std::string(150, static_cast<char>('a' + id)));
    ++next[id];
  }
  EXPECT_EQ(next, std::vector<int>(3, kLines));
}

// Whether a line is written is decided before the log's lock: that decision must follow every
// change of the name and of the file.
TEST_F(LogTest, LinesFollowTheNameAndTheFileThroughEveryChange) {
  WriteLogLine("name and file");
  serial_log::SetLogFileName("");
  WriteLogLine("no name");
  serial_log::SetLogFileName(path_);
  WriteLogLine("the name again");
  EXPECT_EQ(CloseAndRead(), "name and file\r\nthe name again\r\n");
  WriteLogLine("closed");
  EXPECT_THROW(serial_log::OpenLogFile(dir_.File("missing/dir/comm.log")), EInOutError);
  WriteLogLine("failed opening");
  token_ = serial_log::OpenLogFile(path_);
  WriteLogLine("opened again");
  EXPECT_EQ(CloseAndRead(), "opened again\r\n");
}

TEST_F(LogTest, EachOpeningStartsAnEmptyFile) {
  WriteLogLine("first opening");
  serial_log::CloseLogFile(token_);
  token_ = serial_log::OpenLogFile(path_);
  WriteLogLine("second opening");
  EXPECT_EQ(CloseAndRead(), "second opening\r\n");
}

TEST(LogFileCreation, FailuresRaiseTheSystemCodeAndLeaveNoFileOpen) {
  test::TempDir dir;
  struct Case {
    std::string name;
    int code;
  };
  std::vector<Case> cases = {
      {dir.File("missing/comm.log"), static_cast<int>(ERROR_PATH_NOT_FOUND)},
      {dir.Path(), static_cast<int>(ERROR_ACCESS_DENIED)},             // a directory
      {dir.File("fifo"), static_cast<int>(ERROR_PIPE_NOT_CONNECTED)},  // nobody reads it
  };
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  if (geteuid() != 0) {  // root writes read-only files
    std::string readOnly = dir.File("read-only.log");
    std::ofstream(readOnly) << "keep";
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    cases.push_back({readOnly, static_cast<int>(ERROR_ACCESS_DENIED)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      serial_log::OpenLogFile(c.name);
      ADD_FAILURE() << "no EInOutError";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
    }
    EXPECT_FALSE(serial_log::LogFileIsOpen());
  }
  // A later opening under a good name works.
  std::uint64_t token = serial_log::OpenLogFile(dir.File("good.log"));
  EXPECT_TRUE(serial_log::LogFileIsOpen());
  serial_log::CloseLogFile(token);
}

// A log whose reader has stopped reading (its pipe full): the write that meets it gives up
// after TextFile::kWriteWaitMs and closes the file, so neither the other threads that log nor
// the closing wait on the log's lock for longer than that; the closing reports what a worker
// thread met, which told nobody.
TEST(LogStalled, NoThreadIsHeldAndTheClosingSaysSo) {
  test::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string page(4096, 'f');
  while (::write(filler, page.data(), page.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);  // the pipe is full and stays so: nobody reads it

  serial_log::SetLogFileName(fifo);
  const std::uint64_t token = serial_log::OpenLogFile(fifo);
  using Clock = std::chrono::steady_clock;
  const auto bound = std::chrono::milliseconds(2 * TextFile::kWriteWaitMs + 2000);
  std::atomic<bool> stop{false};
  std::atomic<long> workerLines{0};
  std::thread worker([&] {  // as the read thread logs; each line fills the buffer exactly
    const std::string line(TextFile::kBufferSize - 2, 'r');
    while (!stop) {
      WriteLogLineQuietly(line);
      ++workerLines;
    }
  });
  // Another thread's line waits for the lock at most as long as the stalled write.
  const auto start = Clock::now();
  try {
    WriteLogLine("Stopping the Comm");
  } catch (const EInOutError&) {
  }
  EXPECT_LT(Clock::now() - start, bound);
  // The worker goes on logging without waiting: the file is closed.
  while (workerLines < 1000 && Clock::now() - start < std::chrono::seconds(10)) {
  }
  EXPECT_GE(workerLines, 1000);
  EXPECT_FALSE(serial_log::LogFileIsOpen());

  const auto closing = Clock::now();
  int closeCode = 0;
  try {
    serial_log::CloseLogFile(token);
  } catch (const EInOutError& e) {
    closeCode = e.ErrorCode;
  }
  EXPECT_LT(Clock::now() - closing, bound);
  EXPECT_EQ(closeCode, static_cast<int>(ERROR_WRITE_FAULT));
  serial_log::CloseLogFile(token);  // reported once: nothing more
  stop = true;
  worker.join();
  serial_log::SetLogFileName("");
  ::close(filler);
  ::close(reader);
}

TEST(LogAtProgramEnd, AnOpenLogIsWrittenOutAndClosed) {
  // The platform may have threads running, so the child is a fresh run of this test; it
  // learns the parent's file name from the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* inherited = std::getenv("COMUNICACAO_END_LOG");
  std::unique_ptr<test::TempDir> dir;
  std::string path;
  if (inherited != nullptr) {
    path = inherited;
  } else {
    dir = std::make_unique<test::TempDir>();
    path = dir->File("end.log");
    setenv("COMUNICACAO_END_LOG", path.c_str(), 1);
  }
  EXPECT_EXIT(
      {
        serial_log::SetLogFileName(path);
        serial_log::OpenLogFile(path);
        WriteLogLine("last words");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("COMUNICACAO_END_LOG");
  EXPECT_EQ(test::ReadWholeFile(path), "last words\r\n");
}

TEST(FormatLastError, SystemBlockOrACallersBuffer) {
  const std::string text = SystemText(ERROR_ACCESS_DENIED);
  char* block = FormatLastError(ERROR_ACCESS_DENIED, nullptr, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block), text) << "whole, line end included";
  EXPECT_EQ(LocalFree(block), nullptr);

  const std::int64_t blocks = platform::testing::LiveLocalBlocks();
  char small[8];
  EXPECT_EQ(FormatLastError(ERROR_ACCESS_DENIED, small, sizeof small), small);
  EXPECT_EQ(std::string(small), text.substr(0, 7));
  char big[256];
  EXPECT_EQ(FormatLastError(123456789, big, sizeof big), big);
  EXPECT_STREQ(big, "FormatMessage failed on error 123456789 for the following reason: 317");
  EXPECT_EQ(FormatLastError(ERROR_ACCESS_DENIED, big, 0), nullptr);
  EXPECT_EQ(platform::testing::LiveLocalBlocks(), blocks) << "a caller's buffer frees nothing";
}

}  // namespace

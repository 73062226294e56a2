// TextFile: creation, the 128-byte buffer, exclusive writing, and each failure's code and text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/vcl.h>
#include <platform/winapi.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IOResult();  // a result left by an earlier test must not leak into this one
    char pattern[] = "/tmp/textfile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static std::uintmax_t Size(const std::string& path) { return fs::file_size(path); }

  fs::path dir_;
};

// Text reaches the file in whole buffers while it is open, and all of it at Close.
TEST_F(TextFileTest, GrowsIn128ByteStepsAndHoldsEverythingAfterClose) {
  const std::string path = Path("log.txt");
  TextFile file;
  file.Assign(path);
  file.Rewrite();
  ASSERT_EQ(IOResult(), 0);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(Size(path), 0u);

  std::string expected;
  const std::string line(45, 'x');  // 47 bytes with CR LF: lines straddle the buffer edge
  for (int i = 0; i < 12; ++i) {
    file.WriteLn((line + std::to_string(i % 10)).c_str());
    expected += line + std::to_string(i % 10) + "\r\n";
    ASSERT_EQ(Size(path), expected.size() / 128 * 128) << "after line " << i;
  }
  const std::string longLine(300, 'L');  // longer than the buffer: several steps at once
  file.WriteLn(longLine.c_str());
  expected += longLine + "\r\n";
  EXPECT_EQ(Size(path), expected.size() / 128 * 128);

  file.Close();
  EXPECT_EQ(IOResult(), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Contents(path), expected);
}

TEST_F(TextFileTest, RewriteTruncatesAnExistingFileAndEmptyLinesAreCrLf) {
  const std::string path = Path("old.txt");
  std::ofstream(path) << "what an earlier run left behind";
  TextFile file;
  file.Assign(path);
  file.Rewrite();
  file.WriteLn("");
  file.WriteLn(nullptr);
  file.WriteLn("bytes \xC3\xA7\xC3\xA3 as given");
  file.Close();
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(Contents(path), "\r\n\r\nbytes \xC3\xA7\xC3\xA3 as given\r\n");
}

// While one TextFile writes a file, a second Rewrite of it is refused before it truncates
// anything, whether it comes from this process or another.
TEST_F(TextFileTest, SecondWriterIsRefusedWithoutTruncating) {
  const std::string path = Path("shared.txt");
  TextFile first;
  first.Assign(path);
  first.Rewrite();
  ASSERT_EQ(IOResult(), 0);
  const std::string block(200, 'a');
  first.WriteLn(block.c_str());
  ASSERT_EQ(Size(path), 128u);

  TextFile second;
  second.Assign(path);
  second.Rewrite();
  EXPECT_EQ(IOResult(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(Size(path), 128u);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TextFile other;
    other.Assign(path);
    other.Rewrite();
    ::_exit(IOResult());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Size(path), 128u);

  first.Close();
  EXPECT_EQ(Contents(path), block + "\r\n");
  second.Rewrite();  // free again
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(Size(path), 0u);
}

TEST_F(TextFileTest, AssignWritesOutAndClosesAFileStillOpen) {
  const std::string first = Path("first.txt");
  TextFile file;
  file.Assign(first);
  file.Rewrite();
  file.WriteLn("kept");
  file.Assign(Path("second.txt"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Name(), Path("second.txt"));
  EXPECT_EQ(Contents(first), "kept\r\n");
  file.Assign(first);
  file.Rewrite();  // not locked by a forgotten descriptor
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(TextFileTest, DestructorWritesOutAnOpenFile) {
  const std::string path = Path("unclosed.txt");
  {
    TextFile file;
    file.Assign(path);
    file.Rewrite();
    file.WriteLn("last words");
  }
  EXPECT_EQ(Contents(path), "last words\r\n");
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(TextFileTest, OperationsOnAFileNotOpenFailWith103) {
  TextFile never;
  never.WriteLn("lost");
  EXPECT_EQ(IOResult(), 103);
  never.Close();
  EXPECT_EQ(IOResult(), 103);
  never.Rewrite();  // not even bound to a name
  EXPECT_EQ(IOResult(), 102);

  TextFile closed;
  closed.Assign(Path("closed.txt"));
  closed.Rewrite();
  closed.Close();
  ASSERT_EQ(IOResult(), 0);
  closed.Close();
  EXPECT_EQ(IOResult(), 103);
  EXPECT_EQ(IOResult(), 0);  // reading the result clears it
}

// Each failure leaves the variable closed, and its code in the calling thread's result.
TEST_F(TextFileTest, FailedRewriteGivesTheSystemCodeAndStaysClosed) {
  ::mkdir(Path("dir").c_str(), 0755);
  std::ofstream(Path("plain")) << "a file, not a directory";
  struct Case {
    std::string name;
    int code;
  };
  const Case cases[] = {
      {Path("missing/log.txt"), ERROR_PATH_NOT_FOUND},
      {Path("plain/log.txt"), ERROR_PATH_NOT_FOUND},
      {Path("dir"), ERROR_ACCESS_DENIED},
      {Path("bad") + std::string(1, '\0') + "name", ERROR_INVALID_NAME},
      {Path(std::string(300, 'n')), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    TextFile file;
    file.Assign(c.name);
    file.Rewrite();
    EXPECT_EQ(IOResult(), c.code) << c.name;
    EXPECT_FALSE(file.IsOpen());
    file.WriteLn("x");
    EXPECT_EQ(IOResult(), 103);
  }
  EXPECT_FALSE(fs::exists(Path("bad")));
}

// Root passes permission checks, but a read-only sysfs attribute refuses writers even then.
TEST_F(TextFileTest, FileWithoutWriteAccessGives5) {
  const char* readOnly = "/sys/devices/system/cpu/online";
  int probe = ::open(readOnly, O_WRONLY);
  if (probe >= 0 || errno != EACCES) {
    if (probe >= 0) ::close(probe);
    GTEST_SKIP() << readOnly << " is writable here: no file refuses writing";
  }
  TextFile file;
  file.Assign(readOnly);
  file.Rewrite();
  EXPECT_EQ(IOResult(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(file.IsOpen());
}

// A device is every process's: two writers of /dev/null (two programs logging nowhere) are
// not each other's sharing violation, as two writers of one regular file are.
TEST_F(TextFileTest, TwoWritersOfADeviceAreNotRefused) {
  TextFile first;
  TextFile second;
  first.Assign("/dev/null");
  second.Assign("/dev/null");
  first.Rewrite();
  ASSERT_EQ(IOResult(), 0);
  second.Rewrite();
  EXPECT_EQ(IOResult(), 0);
  EXPECT_TRUE(second.IsOpen());
  second.Close();
  first.Close();
}

// A full disk: the line whose bytes fill the buffer fails, and so does Close with a partial
// buffer; the variable is closed after Close all the same.
TEST_F(TextFileTest, FullDeviceFailsWritesAndClose) {
  TextFile file;
  file.Assign("/dev/full");
  file.Rewrite();
  ASSERT_EQ(IOResult(), 0);
  file.WriteLn("short");
  EXPECT_EQ(IOResult(), 0);  // still in the buffer
  file.WriteLn(std::string(200, 'f').c_str());
  EXPECT_EQ(IOResult(), ERROR_DISK_FULL);
  file.WriteLn("more");
  file.Close();
  EXPECT_EQ(IOResult(), ERROR_DISK_FULL);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(TextFileTest, InOutCheckRaisesTheCodeWithItsText) {
  TextFile notOpen;
  notOpen.WriteLn("x");
  try {
    InOutCheck();
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 103);
    EXPECT_EQ(e.Message, "File not open");
  }
  EXPECT_NO_THROW(InOutCheck());  // the check cleared the result

  TextFile missing;
  missing.Assign(Path("missing/log.txt"));
  missing.Rewrite();
  try {
    InOutCheck();
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 3);
    EXPECT_EQ(e.Message, "No such file or directory");  // the system's text, without its line end
  }

  TextFile full;
  full.Assign("/dev/full");
  full.Rewrite();
  full.WriteLn(std::string(130, 'f').c_str());
  try {
    InOutCheck();
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 112);
    EXPECT_EQ(e.Message, "No space left on device");
  }
}

TEST_F(TextFileTest, IOResultBelongsToTheThreadWhoseOperationFailed) {
  int otherThreadResult = -1;
  std::thread([&] {
    TextFile file;
    file.Close();
    otherThreadResult = IOResult();
  }).join();
  EXPECT_EQ(otherThreadResult, 103);
  EXPECT_EQ(IOResult(), 0);
}

// Runs `step` on its own thread; true when it ends within `ms`. Otherwise `unblock` frees it
// (so a failing test ends instead of hanging) and the answer is false.
bool EndsWithin(int ms, const std::function<void()>& step, const std::function<void()>& unblock) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread runner([&] {
    step();
    ended.set_value();
  });
  const bool inTime = done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  if (!inTime) unblock();
  runner.join();
  return inTime;
}

constexpr int kHangGuardMs = 10000;

// A FIFO nobody reads: creating it for output fails at once instead of waiting for a reader.
TEST_F(TextFileTest, FifoWithoutAReaderIsRefusedAtOnce) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TextFile file;
  file.Assign(fifo);
  int result = -1;
  int reader = -1;
  const bool ended = EndsWithin(
      kHangGuardMs,
      [&] {
        file.Rewrite();
        result = IOResult();
      },
      [&] { reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); });
  if (reader >= 0) ::close(reader);
  ASSERT_TRUE(ended) << "Rewrite waited for a reader";
  EXPECT_EQ(result, static_cast<int>(ERROR_PIPE_NOT_CONNECTED));
  EXPECT_FALSE(file.IsOpen());
  try {
    InOutCheck();
  } catch (...) {
  }
  file.Rewrite();
  try {
    InOutCheck();
    ADD_FAILURE() << "no EInOutError";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message, "No process is on the other end of the pipe.");
  }
}

// A reader that stops reading: once the pipe is full, writing out the buffer gives up after
// the documented wait instead of blocking; once the reader reads again, writing goes on; when
// the reader is gone, writing fails with a broken pipe and the program lives on.
TEST_F(TextFileTest, FifoWhoseReaderStopsGivesUpThenGoesOnAndSurvivesTheReadersEnd) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TextFile file;
  file.Assign(fifo);
  file.Rewrite();
  ASSERT_EQ(IOResult(), 0);
  auto drain = [&] {
    char sink[65536];
    while (::read(reader, sink, sizeof sink) > 0) {
    }
  };

  const std::string line(126, 'p');  // one whole buffer with CR LF
  int result = 0;
  int lines = 0;
  std::atomic<bool> writing{true};
  std::atomic<bool> giveUp{false};
  std::chrono::steady_clock::duration gaveUpAfter{};
  const bool ended = EndsWithin(
      kHangGuardMs,
      [&] {
        while (result == 0 && lines < 100000 && !giveUp) {  // far more than any pipe holds
          const auto start = std::chrono::steady_clock::now();
          file.WriteLn(line.c_str());
          result = IOResult();
          gaveUpAfter = std::chrono::steady_clock::now() - start;
          ++lines;
        }
        writing = false;
      },
      [&] {
        giveUp = true;
        while (writing) {
          pollfd readable{reader, POLLIN, 0};
          ::poll(&readable, 1, 100);
          drain();
        }
      });
  EXPECT_TRUE(ended) << "a write blocked on the full pipe";
  EXPECT_EQ(result, static_cast<int>(ERROR_WRITE_FAULT));
  EXPECT_GE(gaveUpAfter, std::chrono::milliseconds(TextFile::kWriteWaitMs));
  EXPECT_TRUE(file.IsOpen());

  drain();
  file.WriteLn(line.c_str());
  EXPECT_EQ(IOResult(), 0);
  char got[256] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 128);
  EXPECT_EQ(std::string(got, 128), line + "\r\n");

  ::close(reader);
  file.WriteLn(line.c_str());
  EXPECT_EQ(IOResult(), static_cast<int>(ERROR_BROKEN_PIPE));
  file.Close();
  IOResult();
}

// Anyone may plant a symbolic link in /tmp aimed at a file of the user's; in a world-writable
// sticky directory a name that is a link is refused and its target left alone. Elsewhere a
// link is followed as before.
TEST_F(TextFileTest, SymbolicLinkInASharedStickyDirectoryIsRefused) {
  const std::string target = Path("precious.txt");
  std::ofstream(target) << "keep";
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string planted = shared + "/comm.log";
  ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);

  TextFile file;
  file.Assign(planted);
  file.Rewrite();
  EXPECT_EQ(IOResult(), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Contents(target), "keep");

  // A plain file in the same directory is fine.
  file.Assign(shared + "/plain.log");
  file.Rewrite();
  EXPECT_EQ(IOResult(), 0);
  file.Close();
  EXPECT_EQ(IOResult(), 0);

  const std::string own = Path("own");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  const std::string link = own + "/comm.log";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  file.Assign(link);
  file.Rewrite();
  ASSERT_EQ(IOResult(), 0);
  file.WriteLn("followed");
  file.Close();
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(Contents(target), "followed\r\n");
}

}  // namespace

// A link planted in a shared sticky directory may be a folder on the way to the file as well
// as its last name: it is refused wherever it stands in the path, and nothing is created where
// it points. Links elsewhere, and real folders in the shared directory, are followed as before.
TEST_F(TextFileTest, FolderThatIsALinkInASharedStickyDirectoryIsRefused) {
  const std::string aimed = Path("aimed");  // the user's own folder a link would lead into
  ASSERT_EQ(::mkdir(aimed.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((aimed + "/sub").c_str(), 0700), 0);
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(aimed.c_str(), (shared + "/planted").c_str()), 0);
  ASSERT_EQ(::mkdir((shared + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(aimed.c_str(), (shared + "/real/inner").c_str()), 0);
  // Sticky but writable by its owner only: nobody else can plant anything there.
  const std::string privateSticky = Path("private");
  ASSERT_EQ(::mkdir(privateSticky.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(privateSticky.c_str(), 01700), 0);
  ASSERT_EQ(::symlink(aimed.c_str(), (privateSticky + "/link").c_str()), 0);
  const std::string own = Path("own");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(aimed.c_str(), (own + "/link").c_str()), 0);

  const struct {
    std::string path;
    int result;
    std::string createdAt;  // where the file appears when opened; empty when refused
  } cases[] = {
      {shared + "/planted/comm.log", static_cast<int>(ERROR_ACCESS_DENIED), ""},
      {shared + "/planted/sub/comm.log", static_cast<int>(ERROR_ACCESS_DENIED), ""},
      {shared + "/./planted/comm.log", static_cast<int>(ERROR_ACCESS_DENIED), ""},
      {shared + "/real/../planted/comm.log", static_cast<int>(ERROR_ACCESS_DENIED), ""},
      {shared + "/real/comm.log", 0, shared + "/real/comm.log"},
      // The link is in a folder of the user's inside the shared one.
      {shared + "/real/inner/comm.log", 0, aimed + "/comm.log"},
      {privateSticky + "/link/comm.log", 0, aimed + "/comm.log"},
      {own + "/link/sub/comm.log", 0, aimed + "/sub/comm.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TextFile file;
    file.Assign(c.path);
    file.Rewrite();
    EXPECT_EQ(IOResult(), c.result);
    EXPECT_EQ(file.IsOpen(), c.result == 0);
    if (file.IsOpen()) {
      file.WriteLn("here");
      file.Close();
      EXPECT_EQ(IOResult(), 0);
      EXPECT_EQ(Contents(c.createdAt), "here\r\n");
      fs::remove(c.createdAt);
    }
    EXPECT_FALSE(fs::exists(aimed + "/comm.log"));
    EXPECT_FALSE(fs::exists(aimed + "/sub/comm.log"));
  }
}

// The same refusal for a relative name, resolved from the working directory.
TEST_F(TextFileTest, RelativeNameThroughAPlantedFolderLinkIsRefused) {
  const std::string aimed = Path("aimed");
  ASSERT_EQ(::mkdir(aimed.c_str(), 0700), 0);
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(aimed.c_str(), (shared + "/planted").c_str()), 0);
  const fs::path before = fs::current_path();
  fs::current_path(shared);
  TextFile file;
  file.Assign("planted/comm.log");
  file.Rewrite();
  const int result = IOResult();
  fs::current_path(before);
  EXPECT_EQ(result, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(fs::exists(aimed + "/comm.log"));
}

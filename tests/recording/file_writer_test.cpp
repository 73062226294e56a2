// The file writer against real files: what it writes, what it loses and how it says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <recording/file_names.h>
#include <recording/file_writer.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "writer_fixture.h"

namespace {

using recording::FileWriter;
using recording::WriterOptions;
using recording::WriterStatus;
using namespace recording_test;

std::unique_ptr<FileWriter> OpenOrFail(const std::string& path, const WriterOptions& options = {}) {
  std::string error;
  auto writer = FileWriter::Open(path, options, &error);
  EXPECT_TRUE(writer) << error;
  return writer;
}

class FileWriterTest : public ::testing::TestWithParam<const char*> {
 protected:
  std::string Name(const std::string& stem) const { return dir_.File(stem + GetParam()); }
  test::TempDir dir_;
};

// Every line arrives whole and in order, the status counts them, and news stays quiet.
TEST_P(FileWriterTest, WritesEveryLineInOrder) {
  const std::string path = Name("log");
  auto writer = OpenOrFail(path, {.header = "head"});
  std::string expected = "head\n";
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(writer->Write(NumberedLine(i)));
    expected += NumberedLine(i) + "\n";
  }
  ASSERT_TRUE(writer->Write(""));
  expected += "\n";
  const WriterStatus status = writer->Close();
  EXPECT_EQ(status.linesWritten, 5001u);
  EXPECT_EQ(status.bytesWritten, expected.size() - 5);  // the header is not a caller's line
  EXPECT_EQ(status.LinesLost(), 0u);
  EXPECT_EQ(status.firstErrorCode, 0) << status.firstErrorText;
  EXPECT_TRUE(status.closed);
  EXPECT_FALSE(writer->TakeNews());
  bool cut = true;
  EXPECT_EQ(ReadBack(path, &cut), expected);
  EXPECT_FALSE(cut);
}

// Past the size limit the next file starts, each with the header; no line is split, and one
// longer than the limit fills a file alone.
TEST_P(FileWriterTest, StartsNumberedFilesAtTheSizeLimit) {
  const std::string path = Name("cap");
  auto writer = OpenOrFail(path, {.sizeLimit = 1000, .header = "H"});
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(writer->Write(NumberedLine(i, 99)));  // 100 with \n
  ASSERT_TRUE(writer->Write(std::string(3000, 'L')));
  ASSERT_TRUE(writer->Write("after"));
  const WriterStatus status = writer->Close();
  EXPECT_EQ(status.LinesLost(), 0u);
  EXPECT_EQ(status.filesStarted, 7u);

  int next = 0;
  for (unsigned index = 0; index < 7; ++index) {
    const auto lines = Lines(ReadBack(recording::NumberedFileName(path, index)));
    ASSERT_FALSE(lines.empty()) << index;
    EXPECT_EQ(lines.front(), "H");
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (next < 40)
        EXPECT_EQ(lines[i], NumberedLine(next++, 99)) << index;
      else if (next++ == 40)
        EXPECT_EQ(lines[i], std::string(3000, 'L'));
      else
        EXPECT_EQ(lines[i], "after");
    }
    // 2 bytes of header and 9 lines of 100 stay within 1000; the long line and the one after
    // it have a file each.
    if (index < 4) {
      EXPECT_EQ(lines.size(), 10u) << index;
    } else if (index >= 5) {
      EXPECT_EQ(lines.size(), 2u) << index;
    }
  }
  EXPECT_EQ(next, 42);
  EXPECT_NE(::access(recording::NumberedFileName(path, 7).c_str(), F_OK), 0);
}

// A full disk: every line is counted failed, the first error is ENOSPC with the name, the
// owner is told, and the caller was never held. The link is followed: the folder is not shared.
TEST_P(FileWriterTest, FullDiskCountsEveryLineLost) {
  const std::string path = Name("full");
  ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
  auto writer = OpenOrFail(path);
  for (int i = 0; i < 100; ++i) writer->Write(NumberedLine(i));
  const WriterStatus status = writer->Close();
  EXPECT_EQ(status.linesWritten, 0u);
  EXPECT_EQ(status.linesFailed, 100u);
  EXPECT_EQ(status.firstErrorCode, ENOSPC);
  EXPECT_NE(status.firstErrorText.find(path), std::string::npos) << status.firstErrorText;
  EXPECT_NE(status.firstErrorText.find("No space left"), std::string::npos);
  EXPECT_TRUE(NewsComes(*writer));
}

// A file-size limit makes writes fail with EFBIG instead of ending the program with SIGXFSZ;
// what fitted stays whole lines, in order (a plain file is cut back to its last whole line).
TEST_P(FileWriterTest, FileSizeLimitFailsTheWritesNotTheProgram) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const std::string path = Name("limited");
  auto writer = OpenOrFail(path);
  rlimit limited = before;
  limited.rlim_cur = 4096 + 30;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  for (int i = 0; i < 2000; ++i) writer->Write(RandomLine(i));
  const WriterStatus status = writer->Close();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(status.firstErrorCode, EFBIG) << status.firstErrorText;
  EXPECT_EQ(status.linesWritten + status.linesFailed, 2000u);
  EXPECT_GT(status.linesFailed, 0u);
  if (std::string(GetParam()).empty()) {
    const auto lines = Lines(ReadBack(path));
    ASSERT_EQ(lines.size(), status.linesWritten);
    int number = 0;
    for (const auto& line : lines) {
      while (number < 2000 && line != RandomLine(number)) ++number;
      EXPECT_LT(number++, 2000) << line;
    }
  }
}

// Deleted while open: the writer goes on into the unlinked file (nothing counted lost, as the
// system took every byte) and says the file lost its name.
TEST_P(FileWriterTest, FileDeletedWhileOpenIsTold) {
  const std::string path = Name("gone");
  auto writer = OpenOrFail(path);
  ASSERT_TRUE(writer->Write("before"));
  const int keep = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(keep, 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(writer->Write("after"));
  EXPECT_TRUE(NewsComes(*writer));
  const WriterStatus status = writer->Close();
  EXPECT_TRUE(status.fileDeleted);
  EXPECT_EQ(status.linesWritten, 2u);
  EXPECT_EQ(status.LinesLost(), 0u);
  EXPECT_EQ(ReadBack("/proc/self/fd/" + std::to_string(keep)), "before\nafter\n");
  ::close(keep);
}

INSTANTIATE_TEST_SUITE_P(PlainAndGzip, FileWriterTest, ::testing::Values("", ".gz"),
                         [](const auto& info) {
                           return std::string(info.param).empty() ? "plain" : "gzip";
                         });

// A gzip file open and idle is flushed to a whole block: a reader sees the line before the
// closing, without the stream's end (what a crash would leave).
TEST(FileWriterGzip, AnIdleFileIsReadableBeforeItCloses) {
  test::TempDir dir;
  const std::string path = dir.File("idle.gz");
  auto writer = OpenOrFail(path);
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_MODIFY), 0);
  ASSERT_TRUE(writer->Write("waiting line"));
  bool cut = false;
  std::string seen;
  for (int changes = 0; changes < 100 && seen.empty(); ++changes) {
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "no flush came";
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    seen = ReadBack(path, &cut);
  }
  EXPECT_EQ(seen, "waiting line\n");
  EXPECT_TRUE(cut);
  ::close(watch);
  EXPECT_EQ(writer->Close().linesWritten, 1u);
}

// A FIFO whose reader never reads: the writer's thread waits for room, the caller does not;
// once the queue is full lines are dropped and the owner told; closing gives up waiting
// within its bound and counts what it could not write.
TEST(FileWriterFifo, AReaderThatNeverReadsHoldsOnlyTheWritersThread) {
  test::TempDir dir;
  const std::string path = dir.File("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto writer = OpenOrFail(path);
  std::uint64_t accepted = 0;
  while (writer->Write(NumberedLine(static_cast<int>(accepted)))) ++accepted;
  EXPECT_GE(accepted, FileWriter::kQueueLines);
  EXPECT_TRUE(NewsComes(*writer));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(writer->Write("more"));
  const WriterStatus status = writer->Close();
  EXPECT_EQ(status.linesDropped, 11u);
  EXPECT_GT(status.linesFailed, 0u);
  EXPECT_EQ(status.linesWritten + status.linesFailed, accepted);
  EXPECT_EQ(status.firstErrorCode, ECANCELED) << status.firstErrorText;
  ::close(reader);
}

TEST(FileWriterOpen, RefusesWhatItCannotOpenAtOnce) {
  test::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string says;
  } cases[] = {
      {dir.File("missing/log.txt"), "No such file or directory"},
      {dir.Path(), "Is a directory"},
      {fifo, "a FIFO with no reader"},
      {"", "not a file name"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(FileWriter::Open(c.path, {}, &error)) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
  }
}

// Anyone may plant a link in a shared sticky folder: it is refused, as a folder on the way or
// as the last name, and its target is left alone.
TEST(FileWriterOpen, RefusesASymbolicLinkPlantedInAStickyFolder) {
  test::TempDir dir;
  const std::string target = dir.File("precious");
  std::ofstream(target) << "keep";
  const std::string shared = dir.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(target.c_str(), (shared + "/log.gz").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path().c_str(), (shared + "/folder").c_str()), 0);
  for (const std::string& path : {shared + "/log.gz", shared + "/folder/precious"}) {
    std::string error;
    EXPECT_FALSE(FileWriter::Open(path, {}, &error)) << path;
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  }
  EXPECT_EQ(test::ReadWholeFile(target), "keep");
  EXPECT_TRUE(OpenOrFail(shared + "/plain.log"));
}

TEST(FileNames, NumberGoesBeforeTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"log.txt", "log.3.txt"},
      {"cap.jsonl.gz", "cap.3.jsonl.gz"},
      {"log", "log.3"},
      {".hidden", ".hidden.3"},
      {"dir.d/log", "dir.d/log.3"},
      {"/tmp/a.b/c.gz", "/tmp/a.b/c.3.gz"},
  };
  for (const auto& [name, third] : cases) {
    EXPECT_EQ(recording::NumberedFileName(name, 0), name);
    EXPECT_EQ(recording::NumberedFileName(name, 3), third);
  }
}

}  // namespace

// The paced writer on real descriptors: it never waits on one that takes nothing, writes in
// pieces a pipe takes whole, and at its bound keeps output but drops (and counts) diagnostics.
#include "paced_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <string>

namespace {

using cli::PacedWriter;

class PacedWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    signal(SIGPIPE, SIG_IGN);  // a closed reader is the writer's EPIPE
  }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  std::string ReadAll() {
    std::string got;
    char buffer[65536];
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);  // the test's own end
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  int fds_[2] = {-1, -1};
};

// A pipe that is full returns at once; the descriptor stays blocking (its file is shared).
TEST_F(PacedWriterTest, AFullPipeHoldsNothingUpAndKeepsItsMode) {
  ASSERT_EQ(fcntl(fds_[1], F_SETPIPE_SZ, 4096), 4096);
  PacedWriter writer(fds_[1], 1 << 20, PacedWriter::AtBound::kKeep);
  const std::string text(3 << 20, 'o');  // past the bound: output is kept all the same
  EXPECT_TRUE(writer.Append(text));
  EXPECT_TRUE(writer.Full());
  writer.WriteSome();  // would block for ever if it wrote without asking poll
  writer.WriteSome();
  EXPECT_EQ(writer.Pending(), text.size() - 4096);
  EXPECT_EQ(fcntl(fds_[1], F_GETFL) & O_NONBLOCK, 0);
  while (!writer.Empty()) {
    ASSERT_EQ(ReadAll().find_first_not_of('o'), std::string::npos);
    writer.WriteSome();
  }
  EXPECT_FALSE(writer.Failed());
}

// Each write is one record on a packet socket: none is larger than PIPE_BUF.
TEST_F(PacedWriterTest, WritesInPiecesOfAtMostPipeBuf) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  PacedWriter writer(pair[0], 1 << 20, PacedWriter::AtBound::kKeep);
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += std::to_string(i) + ' ';
  writer.Append(text);
  std::string got;
  while (got.size() < text.size()) {
    writer.WriteSome();
    char record[65536];
    const ssize_t n = recv(pair[1], record, sizeof record, 0);
    ASSERT_GT(n, 0);
    EXPECT_LE(n, PIPE_BUF);
    got.append(record, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, text);
  close(pair[0]);
  close(pair[1]);
}

// Diagnostics past the bound are dropped whole; once the rest is out, a note counts them.
TEST_F(PacedWriterTest, DiagnosticsPastTheBoundAreDroppedAndCounted) {
  PacedWriter writer(
      fds_[1], 100, PacedWriter::AtBound::kDrop, [](std::uint64_t texts, std::uint64_t bytes) {
        return std::to_string(texts) + " dropped, " + std::to_string(bytes) + " bytes\n";
      });
  EXPECT_TRUE(writer.Append(std::string(60, 'a') + '\n'));
  EXPECT_FALSE(writer.Append(std::string(59, 'b') + '\n'));
  EXPECT_FALSE(writer.Append(std::string(49, 'c') + '\n'));
  EXPECT_TRUE(writer.Append("d\n"));
  EXPECT_EQ(writer.DroppedTexts(), 2u);
  writer.WriteSome();  // the kept lines, then the note behind them
  writer.WriteSome();
  EXPECT_EQ(ReadAll(), std::string(60, 'a') + "\nd\n2 dropped, 110 bytes\n");
}

TEST_F(PacedWriterTest, AReaderThatHasGoneIsAFailureOnce) {
  PacedWriter writer(fds_[1], 100, PacedWriter::AtBound::kKeep);
  int failures = 0;
  int error = 0;
  writer.OnFailure([&](int e) {
    ++failures;
    error = e;
  });
  close(fds_[0]);
  fds_[0] = -1;
  writer.Append("x\n");
  writer.WriteSome();
  writer.WriteSome();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(error, EPIPE);
  EXPECT_FALSE(writer.Append("y\n"));
}

}  // namespace

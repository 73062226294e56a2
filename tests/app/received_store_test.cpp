// What the window keeps of received bursts: the bounded store of bursts, the spool of raw
// bytes on disk, and the file writer the saves go through.
#include "received/received_store.h"

#include <gtest/gtest.h>
#include <platform/vcl.h>
#include <support/files.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "received/raw_spool.h"
#include "received/save_file.h"

namespace {

views::Arrival At(int ms) {
  const auto base = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  return views::Arrival{std::chrono::system_clock::time_point{} + std::chrono::milliseconds(ms),
                        base + std::chrono::milliseconds(ms)};
}

std::string BytesOf(const ReceivedStore::Burst& burst) {
  return std::string(reinterpret_cast<const char*>(burst.bytes), burst.count);
}

void Add(ReceivedStore& store, const std::string& bytes, int ms) {
  store.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), At(ms));
}

TEST(ReceivedStoreTest, KeepsTheNewestBurstsWithinBothBounds) {
  ReceivedStore store(3, 10);
  EXPECT_EQ(store.ArrivalBefore(0), nullptr);
  Add(store, "ab", 1);
  Add(store, "", 2);
  Add(store, "cde", 3);
  EXPECT_EQ(store.Size(), 3u);
  Add(store, "f", 4);  // a fourth burst: the oldest goes
  ASSERT_EQ(store.Size(), 3u);
  EXPECT_EQ(BytesOf(store.At(0)), "");
  EXPECT_EQ(store.Bytes(), 4u);
  // The gap of the oldest kept burst is still measured from the one that went.
  ASSERT_NE(store.ArrivalBefore(0), nullptr);
  EXPECT_EQ(store.ArrivalBefore(0)->steady, At(1).steady);

  Add(store, "0123456789", 5);  // the byte bound leaves only this one
  ASSERT_EQ(store.Size(), 1u);
  EXPECT_EQ(BytesOf(store.At(0)), "0123456789");
  EXPECT_EQ(store.ArrivalBefore(0)->steady, At(4).steady);
  Add(store, std::string(20, 'x'), 6);  // over the bound alone: kept all the same
  ASSERT_EQ(store.Size(), 1u);
  EXPECT_EQ(store.Bytes(), 20u);

  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_EQ(store.Bytes(), 0u);
  ASSERT_NE(store.ArrivalBefore(0), nullptr);
  EXPECT_EQ(store.ArrivalBefore(0)->steady, At(6).steady);
}

// Bursts stay readable while chunks come and go: a flood of bursts of every size a read can
// deliver, across many chunks, each checked after the store moved on.
TEST(ReceivedStoreTest, BurstsStayIntactAcrossChunks) {
  ReceivedStore store(1000, 3 * ReceivedStore::kChunkBytes);
  std::vector<std::string> added;
  for (int i = 0; i < 4000; ++i) {
    std::string burst(static_cast<std::size_t>((i * 7919) % 65536), static_cast<char>(i));
    if (!burst.empty()) burst.front() = 'A', burst.back() = 'Z';
    Add(store, burst, i);
    added.push_back(burst);
  }
  ASSERT_GT(store.Size(), 10u);
  EXPECT_LE(store.Bytes(), 3 * ReceivedStore::kChunkBytes);
  const std::size_t first = added.size() - store.Size();
  for (std::size_t i = 0; i < store.Size(); ++i)
    ASSERT_EQ(BytesOf(store.At(i)), added[first + i]) << i;
}

std::string Copied(RawSpool& spool) {
  std::string out;
  spool.CopyTo([&](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

void Append(RawSpool& spool, const std::string& bytes) {
  spool.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(RawSpoolTest, HoldsEveryByteFromABurstOnWithinTwoSegments) {
  RawSpool spool(10);
  EXPECT_EQ(Copied(spool), "");
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  Append(spool, all.substr(0, 6));
  Append(spool, all.substr(6, 4));  // fills the first segment exactly
  EXPECT_EQ(Copied(spool), all.substr(0, 10));
  EXPECT_EQ(spool.Dropped(), 0);
  Append(spool, all.substr(10, 7));  // second segment
  Append(spool, all.substr(17, 5));  // third: the first goes
  EXPECT_EQ(Copied(spool), all.substr(10, 12));
  EXPECT_EQ(spool.Held(), 12);
  EXPECT_EQ(spool.Dropped(), 10);
  Append(spool, all.substr(22));  // one burst larger than a segment stays whole
  EXPECT_EQ(Copied(spool), all.substr(17));
  EXPECT_EQ(spool.Held() + spool.Dropped(), 256);

  spool.Clear();
  EXPECT_EQ(Copied(spool), "");
  Append(spool, "after");
  EXPECT_EQ(Copied(spool), "after");
  EXPECT_EQ(spool.Dropped(), 0);
}

// No temporary file can be made (sysfs refuses new files, to root too): the spool says it no
// longer holds the bytes instead of saving fewer, and starts afresh after Clear once files
// can be made again.
TEST(RawSpoolTest, AFailedSpoolRefusesToCopyUntilCleared) {
  if (!std::filesystem::is_directory("/sys/devices/system/cpu"))
    GTEST_SKIP() << "this machine has no /sys/devices/system/cpu";
  const QByteArray tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", "/sys/devices/system/cpu");
  RawSpool spool;
  Append(spool, "lost");
  EXPECT_FALSE(spool.Failure().isEmpty());
  try {
    Copied(spool);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message.rfind("Os bytes recebidos não puderam ser guardados", 0), 0u) << e.Message;
  }
  if (tmpdir.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", tmpdir);
  spool.Clear();
  Append(spool, "kept");
  EXPECT_EQ(Copied(spool), "kept");
}

void SaveText(const std::string& path, const std::string& text) {
  save_file::Save(QString::fromStdString(path),
                  [&](const save_file::Sink& out) { out(text.data(), text.size()); });
}

TEST(SaveFileTest, ReplacesTheFileKeepingItsPermissionsAndLeavesNothingBeside) {
  test::TempDir dir;
  const std::string path = dir.File("out.txt");
  SaveText(path, "first");
  EXPECT_EQ(test::ReadWholeFile(path), "first");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  SaveText(path, "second, longer");
  EXPECT_EQ(test::ReadWholeFile(path), "second, longer");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A failure while the contents are made leaves the old file as it was, and no temporary.
  EXPECT_THROW(save_file::Save(QString::fromStdString(path),
                               [](const save_file::Sink& out) {
                                 out("partial", 7);
                                 throw Exception("interrupted");
                               }),
               Exception);
  EXPECT_EQ(test::ReadWholeFile(path), "second, longer");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// A FIFO with no reader would block the open for ever: the save fails at once instead.
TEST(SaveFileTest, AFifoNobodyReadsFailsAtOnce) {
  test::TempDir dir;
  const std::string path = dir.File("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  try {
    SaveText(path, "text");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message,
              "Não foi possível salvar \"" + path + "\": nenhum programa está lendo desse destino");
  }
}

struct SaveFailure {
  const char* name;
  std::string path;  // relative ones are inside the test's directory
  const char* reason;
  const char* needs = nullptr;  // the kernel's file the case stands on, when it does
  friend void PrintTo(const SaveFailure& c, std::ostream* os) { *os << c.name; }
};

class SaveFailureTest : public ::testing::TestWithParam<SaveFailure> {};

TEST_P(SaveFailureTest, SaysWhyInPortuguese) {
  const SaveFailure& c = GetParam();
  if (c.needs && !std::filesystem::exists(c.needs))
    GTEST_SKIP() << "this machine has no " << c.needs;
  test::TempDir dir;
  const std::string path = c.path.front() == '/' ? c.path : dir.File(c.path);
  try {
    SaveText(path, "text");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Não foi possível salvar \"" + path + "\": " + c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SaveFailureTest,
    ::testing::Values(
        SaveFailure{"no_directory", "missing/out.txt", "a pasta não existe"},
        SaveFailure{"a_directory", ".", "é uma pasta"},
        // Root writes anywhere it has permission bits for; sysfs refuses new files even then.
        SaveFailure{"no_permission", "/sys/devices/system/cpu/out.txt",
                    "sem permissão para gravar ali", "/sys/devices/system/cpu"},
        SaveFailure{"disk_full", "/dev/full", "não há espaço no disco", "/dev/full"}),
    [](const ::testing::TestParamInfo<SaveFailure>& info) { return std::string(info.param.name); });

}  // namespace

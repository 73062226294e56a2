// The capture format: what the writer writes the reader gives back, and bad input fails with
// the file and the line.
#include <gtest/gtest.h>
#include <recording/capture_reader.h>
#include <recording/capture_writer.h>
#include <recording/file_names.h>
#include <sys/stat.h>

#include <fstream>

#include "writer_fixture.h"

namespace {

using namespace recording;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Builds the header that the tests both write and expect back; every call gives an equal one, so a
// header that was read can be compared with a fresh call. The quotes and the backslash in the port
// make the round trip depend on correct JSON escaping.
CaptureHeader SomeHeader() {
  CaptureHeader header;
  header.start = "2027-01-03T21:52:21.123456Z";
  header.port = "/dev/ttyUSB0 \"odd\\name\"";
  header.line = {115200, 7, "even", "1.5", {"speed", "data_bits", "parity", "stop_bits"}};
  return header;
}

// Serves as both the writer's input and the expected result. The times never go down, because the
// reader refuses a record whose t_us is before the previous one's; two records share 250010 to
// show that equal times are fine.
std::vector<CaptureRecord> EveryKind() {
  std::vector<CaptureRecord> records;
  // Fills only the fields an event carries. Records are compared whole, so the fields left alone
  // here have to come back from the file with their default values.
  auto event = [&](std::int64_t t, EventKind kind, auto fill) {
    CaptureRecord r;
    r.tUs = t;
    r.dir = CaptureRecord::Dir::kEvent;
    r.kind = kind;
    fill(r.facts);
    records.push_back(r);
  };
  // A tx passes 0 for first, as its line in the file has no first_us to bring another value back.
  auto data = [&](std::int64_t t, CaptureRecord::Dir dir, std::int64_t first, std::string bytes) {
    CaptureRecord r;
    r.tUs = t;
    r.dir = dir;
    r.firstUs = first;
    r.bytes = std::move(bytes);
    records.push_back(r);
  };
  auto none = [](EventFacts&) {};
  event(0, EventKind::kRefused, [](EventFacts& f) {
    f.code = 5;
    // A quote, a line end, a tab and a control character: unescaped, the line end alone would
    // split the record over two lines of the file.
    f.text = "Acesso negado \"x\"\n\t\x01";
  });
  event(10, EventKind::kOpened, none);
  std::string all;
  // Every byte value once, including NUL and the line ends, which text stored raw could not carry.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  data(250'010, CaptureRecord::Dir::kRx, 20, all);
  data(250'010, CaptureRecord::Dir::kTx, 0, "AT\r\n");
  // An empty burst is still a record and must not vanish on the way.
  data(250'011, CaptureRecord::Dir::kTx, 0, "");
  event(300'000, EventKind::kLineError, [](EventFacts& f) {
    f.code = 0x12;
    f.text = "framing, overrun";
  });
  event(300'001, EventKind::kModemLines, [](EventFacts& f) { f.cts = f.ring = f.rlsd = true; });
  event(400'000, EventKind::kHangUp, none);
  event(400'001, EventKind::kReconnecting, [](EventFacts& f) { f.attempt = 3; });
  event(900'000, EventKind::kReconnected, [](EventFacts& f) { f.attempt = 3; });
  event(1'000'000, EventKind::kClosed, [](EventFacts& f) { f.text = "user"; });
  return records;
}

// Reads to the end and returns the records; the reader belongs to the caller, who can then ask it
// for the header, the skipped count or whether the file was cut short. A cut file also has to end
// with kEnd, not kError, to pass here.
std::vector<CaptureRecord> ReadAll(const std::string& path, CaptureReader* reader) {
  std::vector<CaptureRecord> records;
  EXPECT_TRUE(reader->Open(path)) << reader->Error();
  CaptureRecord record;
  CaptureReader::Next next;
  while ((next = reader->Read(&record)) == CaptureReader::Next::kRecord) records.push_back(record);
  EXPECT_EQ(next, CaptureReader::Next::kEnd) << reader->Error();
  return records;
}

// The parameter is the suffix added to the file name, and that name alone makes the capture plain
// or gzip.
class CaptureRoundTrip : public ::testing::TestWithParam<const char*> {
 protected:
  test::TempDir dir_;
};

TEST_P(CaptureRoundTrip, EveryRecordKindComesBackAsWritten) {
  const std::string path = dir_.File(std::string("capture.jsonl") + GetParam());
  std::string error;
  // With 0 as the size limit the capture stays in this one file, the only one read back below.
  auto writer = CaptureWriter::Open(path, SomeHeader(), Clock::now(), 0, &error);
  ASSERT_TRUE(writer) << error;
  for (const auto& record : EveryKind()) ASSERT_TRUE(writer->Write(record));
  // Closed before reading, so that nothing is still on its way to the file; the status tells
  // whether a line was lost.
  EXPECT_EQ(writer->File().Close().LinesLost(), 0u);

  CaptureReader reader;
  EXPECT_EQ(ReadAll(path, &reader), EveryKind());
  EXPECT_EQ(reader.Header(), SomeHeader());
  EXPECT_FALSE(reader.CutShort());
  EXPECT_EQ(reader.SkippedUnknown(), 0u);
}

// The convenience calls take the steady clock: t_us from the capture's start, never before the
// previous record's, an rx's first_us as it was.
TEST_P(CaptureRoundTrip, TimesAreMicrosecondsFromTheStart) {
  const std::string path = dir_.File(std::string("times.jsonl") + GetParam());
  const auto start = Clock::now();
  std::string error;
  auto writer = CaptureWriter::Open(path, SomeHeader(), start, 0, &error);
  ASSERT_TRUE(writer) << error;
  writer->Event(EventKind::kOpened, {}, start + microseconds(5));
  writer->Sent("x", start + microseconds(300));
  // Its last byte came at 200, but the record before it is at 300, so t_us is raised to 300 while
  // first_us stays 100.
  writer->Received("yz", start + microseconds(100), start + microseconds(200));
  // The first byte lies 9 us before the start, which would give -9; first_us is held at 0, as the
  // file has no negative times.
  writer->Received("w", start - microseconds(9), start + microseconds(400));
  writer->File().Close();

  CaptureReader reader;
  const auto records = ReadAll(path, &reader);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].tUs, 5);
  EXPECT_EQ(records[1].tUs, 300);
  EXPECT_EQ(records[2].tUs, 300);
  EXPECT_EQ(records[2].firstUs, 100);
  EXPECT_EQ(records[2].bytes, "yz");
  EXPECT_EQ(records[3].firstUs, 0);
  EXPECT_EQ(records[3].tUs, 400);
}

// A capture split by the size limit: every file begins with the header and reads alone.
TEST_P(CaptureRoundTrip, EveryRotatedFileReadsOnItsOwn) {
  const std::string path = dir_.File(std::string("big.jsonl") + GetParam());
  const auto start = Clock::now();
  std::string error;
  // Each burst becomes 4096 hex digits, so at most four fit in 20,000 characters and 20 bursts
  // need at least five files. The gzip run must pass the same check although these bytes shrink to
  // very little, so the limit has to count text before compression.
  auto writer = CaptureWriter::Open(path, SomeHeader(), start, 20'000, &error);
  ASSERT_TRUE(writer) << error;
  const std::string burst(2048, '\x5a');
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(writer->Received(burst, start + microseconds(i), start + microseconds(i)));
  const auto status = writer->File().Close();
  EXPECT_EQ(status.LinesLost(), 0u);
  ASSERT_GT(status.filesStarted, 3u);
  std::size_t total = 0;
  for (unsigned i = 0; i < status.filesStarted; ++i) {
    // A new reader per file, so nothing learned from an earlier file can help it read this one.
    CaptureReader reader;
    const auto records = ReadAll(NumberedFileName(path, i), &reader);
    EXPECT_EQ(reader.Header(), SomeHeader());
    for (const auto& r : records) EXPECT_EQ(r.bytes, burst);
    total += records.size();
  }
  // The sum over all files shows that no burst was lost or written twice where one file ends and
  // the next begins.
  EXPECT_EQ(total, 20u);
}

// Test names may hold only letters, digits and underscores and may not be empty, so neither suffix
// can serve as its own name.
INSTANTIATE_TEST_SUITE_P(PlainAndGzip, CaptureRoundTrip, ::testing::Values("", ".gz"),
                         [](const auto& info) {
                           return std::string(info.param).empty() ? "plain" : "gzip";
                         });

// Holds no line end; each test adds its own, which also lets a test decide where a file stops.
const std::string kHeader = CaptureWriter::HeaderLine(SomeHeader());

// Replaces what the file held, and the temporary stream closes it before the call returns, so a
// reader can open it at once.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each bad file fails at its line with the file's name; what is fine before it was read.
TEST(CaptureReaderBadInput, NamesTheFileAndTheLine) {
  test::TempDir dir;
  const std::string ok = R"({"t_us":5,"dir":"tx","hex":"00"})";
  struct Case {
    const char* name;
    std::string bytes;
    // The line the error must name, counting the header as 1; 0 means the message names the file
    // without a line.
    int line;
    const char* says;
  } cases[] = {
      {"empty", "", 0, "no header line"},
      {"not json", kHeader + "\n" + ok + "\n{\"t_us\":6,\n", 3, "not a JSON object"},
      {"array", kHeader + "\n[1,2]\n", 2, "not a JSON object"},
      {"no header", ok + "\n", 1, "not a capture's header"},
      {"new version",
       R"({"format":"comunicacao-capture","version":2,"start":"","port":"","line":{}})"
       "\n",
       1, "version 2"},
      {"header lacks line",
       R"({"format":"comunicacao-capture","version":1,"start":"","port":""})"
       "\n",
       1, "lacks start, port or a line setting"},
      {"no t_us", kHeader + "\n{\"dir\":\"tx\",\"hex\":\"\"}\n", 2, "needs a t_us"},
      {"negative t_us", kHeader + "\n{\"t_us\":-1,\"dir\":\"tx\",\"hex\":\"\"}\n", 2,
       "needs a t_us"},
      {"text t_us", kHeader + "\n{\"t_us\":\"5\",\"dir\":\"tx\",\"hex\":\"\"}\n", 2,
       "needs a t_us"},
      {"out of order", kHeader + "\n" + ok + "\n{\"t_us\":4,\"dir\":\"tx\",\"hex\":\"\"}\n", 3,
       "t_us 4 is before the previous record's 5"},
      {"odd hex", kHeader + "\n{\"t_us\":1,\"dir\":\"tx\",\"hex\":\"abc\"}\n", 2, "hex"},
      {"bad hex", kHeader + "\n{\"t_us\":1,\"dir\":\"rx\",\"first_us\":0,\"hex\":\"zz\"}\n", 2,
       "hex"},
      {"rx without first_us", kHeader + "\n{\"t_us\":1,\"dir\":\"rx\",\"hex\":\"00\"}\n", 2,
       "first_us"},
      {"first_us after t_us",
       kHeader + "\n{\"t_us\":1,\"dir\":\"rx\",\"first_us\":2,\"hex\":\"00\"}\n", 2, "first_us"},
      {"event without kind", kHeader + "\n{\"t_us\":1,\"dir\":\"event\"}\n", 2, "needs a kind"},
      {"event without facts",
       kHeader + "\n{\"t_us\":1,\"dir\":\"event\",\"kind\":\"reconnecting\"}\n", 2,
       "reconnecting event needs \"attempt\""},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("bad.jsonl");
    WriteFile(path, c.bytes);
    CaptureReader reader;
    CaptureRecord record;
    std::size_t read = 0;
    // A bad header already fails in Open, and then only the error text is checked; bad records
    // show up in Read.
    if (reader.Open(path)) {
      CaptureReader::Next next;
      while ((next = reader.Read(&record)) == CaptureReader::Next::kRecord) ++read;
      EXPECT_EQ(next, CaptureReader::Next::kError) << c.name;
      // The error is final: reading on must not step over the bad line to the next one.
      EXPECT_EQ(reader.Read(&record), CaptureReader::Next::kError) << c.name;
    }
    const std::string where = c.line > 0 ? path + ":" + std::to_string(c.line) + ": " : path;
    // rfind from position 0 matches only at the very start, so the message has to begin with the
    // file and the line.
    EXPECT_EQ(reader.Error().rfind(where, 0), 0u) << c.name << ": " << reader.Error();
    EXPECT_NE(reader.Error().find(c.says), std::string::npos) << c.name << ": " << reader.Error();
    EXPECT_EQ(read, c.line > 2 ? static_cast<std::size_t>(c.line - 2) : 0u) << c.name;
  }
}

TEST(CaptureReaderBadInput, MissingFileAndPlantedLinkAreRefused) {
  test::TempDir dir;
  CaptureReader missing;
  EXPECT_FALSE(missing.Open(dir.File("none.jsonl")));
  EXPECT_NE(missing.Error().find("No such file"), std::string::npos) << missing.Error();

  const std::string shared = dir.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  // The mode is set by chmod because mkdir's mode is reduced by the umask; the directory ends up
  // writable by all with the sticky bit, as /tmp is.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  WriteFile(dir.File("real.jsonl"), kHeader + "\n");
  // The link leads to a readable file with a good header, so a refusal can only come from the link
  // itself.
  ASSERT_EQ(::symlink(dir.File("real.jsonl").c_str(), (shared + "/cap.jsonl").c_str()), 0);
  CaptureReader planted;
  EXPECT_FALSE(planted.Open(shared + "/cap.jsonl"));
  EXPECT_NE(planted.Error().find("symbolic link"), std::string::npos) << planted.Error();
}

// Records of a dir or an event kind a later version may add are skipped and counted.
TEST(CaptureReaderBadInput, UnknownKindsAreSkippedAndCounted) {
  test::TempDir dir;
  const std::string path = dir.File("newer.jsonl");
  WriteFile(path, kHeader + "\n" +
                      R"({"t_us":1,"dir":"marker","note":"x"})"
                      "\n"
                      R"({"t_us":2,"dir":"event","kind":"break_sent","ms":250})"
                      "\n"
                      R"({"t_us":3,"dir":"tx","hex":"4142"})"
                      "\n");
  CaptureReader reader;
  const auto records = ReadAll(path, &reader);
  // Only the tx is returned; the unknown dir and the unknown event kind before it do not stop the
  // reading, and make up the count of 2.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes, "AB");
  EXPECT_EQ(reader.SkippedUnknown(), 2u);
}

// A file cut short reads what was whole and says so: a plain one at its last line end, a gzip
// one at its last whole block.
TEST(CaptureReaderCutShort, ReadsWhatWasWholeAndSaysSo) {
  test::TempDir dir;
  const std::string plain = dir.File("cut.jsonl");
  WriteFile(plain, kHeader + "\n" + R"({"t_us":3,"dir":"tx","hex":"41"})" + "\n{\"t_us\":4,\"di");
  CaptureReader reader;
  EXPECT_EQ(ReadAll(plain, &reader).size(), 1u);
  EXPECT_TRUE(reader.CutShort());
  EXPECT_NE(reader.CutShortText().find(plain + ":3: "), std::string::npos) << reader.CutShortText();

  // Cut just after a whole block: every line whole, only the stream's end missing.
  const std::string flushed = dir.File("flushed.jsonl.gz");
  {
    const std::string lines = kHeader + "\n" + R"({"t_us":3,"dir":"tx","hex":"41"})" + "\n";
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The spare 1024 bytes let a single deflate call put out everything, even if the short text
    // does not shrink.
    std::string out(lines.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lines.data()));
    stream.avail_in = static_cast<uInt>(lines.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_SYNC_FLUSH puts out all the input up to a byte boundary but leaves the stream open, so the
    // gzip trailer is missing; Z_FINISH would have written a complete file.
    ASSERT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - stream.avail_out);
    // Its result is not checked: ending a stream before Z_FINISH makes zlib report a data error
    // although the memory is freed.
    deflateEnd(&stream);
    WriteFile(flushed, out);
  }
  CaptureReader atBlock;
  EXPECT_EQ(ReadAll(flushed, &atBlock).size(), 1u);
  EXPECT_TRUE(atBlock.CutShort());
  EXPECT_NE(atBlock.CutShortText().find("ends before the stream's end"), std::string::npos)
      << atBlock.CutShortText();

  // A gzip capture cut anywhere after a flush gives back every record flushed before the cut.
  const std::string gz = dir.File("cut.jsonl.gz");
  std::string error;
  const auto start = Clock::now();
  auto writer = CaptureWriter::Open(gz, SomeHeader(), start, 0, &error);
  ASSERT_TRUE(writer) << error;
  for (int i = 0; i < 400; ++i)
    writer->Received(recording_test::RandomLine(i, 2048), start, start + microseconds(i));
  writer->File().Close();
  std::string whole = test::ReadWholeFile(gz);
  ASSERT_GT(whole.size(), 1000u);
  // Keeps the first two thirds, about 266 records' worth; those after the last flush before the
  // cut may be lost, at most some 64 of them at 256 KiB a flush.
  WriteFile(gz, whole.substr(0, whole.size() * 2 / 3));
  CaptureReader cut;
  const auto records = ReadAll(gz, &cut);
  EXPECT_TRUE(cut.CutShort());
  EXPECT_NE(cut.CutShortText().find(gz), std::string::npos);
  // 400 records of 4 KiB of hex: at least one flush (every 256 KiB) lies before the cut.
  EXPECT_GT(records.size(), 60u);
  EXPECT_LT(records.size(), 400u);
  // What comes back must be the first records in their order, without a gap; RandomLine gives the
  // same bytes again for the same number.
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].bytes, recording_test::RandomLine(static_cast<int>(i), 2048));
}

}  // namespace

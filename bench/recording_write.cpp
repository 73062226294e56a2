// The recording library's file writer: lines a second and CPU per MiB, plain and gzip, for
// 64-byte text lines and for capture records of 2,048-byte received bursts (4 KiB of hex
// each). The caller writes as fast as the writer takes lines (a dropped line is offered again
// after 200 us); the time runs from the first line to the end of Close(), CPU is the
// process's (caller and writer thread). Files go to the page cache of a temporary folder
// (no fsync). References in the same rounds: the same bytes written by one thread in 64 KiB
// write() calls (plain), and through zlib's gzwrite at the same level (gzip). Then the cost of
// making one capture record by hand (the writer's way) and with nlohmann-json's dump.
// Usage: recording_write [MIB=64] [ROUNDS=5]
#include <fcntl.h>
#include <recording/capture_writer.h>
#include <recording/file_writer.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

struct Figures {
  std::vector<double> linesPerSecond;
  std::vector<double> cpuPerMib;
  std::vector<double> fileShare;  // the file's size over the lines' bytes
  void Add(std::size_t lines, std::size_t bytes, Clock::duration elapsed, double cpu) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    linesPerSecond.push_back(lines / seconds);
    cpuPerMib.push_back(cpu / (bytes / kMiB));
  }
};

// What goes into the file: `count` lines (without line ends).
struct Load {
  const char* name;
  std::vector<std::string> lines;
  std::size_t bytes = 0;  // with line ends
};

Load TextLines(std::size_t mib) {
  Load load{"64-byte lines", {}, 0};
  std::mt19937 random(3);
  std::uniform_int_distribution<int> printable(' ', '~');
  // A few thousand distinct lines, repeated: text a terminal shows, not noise.
  std::vector<std::string> distinct(4096);
  for (auto& line : distinct) {
    line.resize(63);
    // Letters most of the time, now and then any printable character.
    for (char& c : line)
      c = static_cast<char>(random() % 4 ? 'a' + random() % 26 : printable(random));
  }
  for (std::size_t i = 0; load.bytes < mib * kMiB; ++i) {
    load.lines.push_back(distinct[i % distinct.size()]);
    load.bytes += 64;
  }
  return load;
}

Load CaptureRecords(std::size_t mib) {
  Load load{"capture rx records of 2,048-byte bursts", {}, 0};
  std::mt19937 random(5);
  std::string burst(2048, '\0');
  for (std::size_t i = 0; load.bytes < mib * kMiB; ++i) {
    // Half random bytes, half a repeated reply: a line carrying readings.
    for (std::size_t k = 0; k < burst.size(); ++k)
      burst[k] = k % 2 ? static_cast<char>(random()) : static_cast<char>("OK 23.5\r\n"[k % 9]);
    recording::CaptureRecord record;
    record.tUs = static_cast<std::int64_t>(i) * 250'000 + 180'000;
    record.firstUs = static_cast<std::int64_t>(i) * 250'000;
    record.bytes = burst;
    std::string line;
    recording::CaptureWriter::AppendRecordLine(record, &line);
    load.bytes += line.size() + 1;
    load.lines.push_back(std::move(line));
  }
  return load;
}

void Writer(const Load& load, const std::string& path, Figures* figures) {
  const double cpuBefore = bench::ProcessCpuSeconds();
  const auto start = Clock::now();
  std::string error;
  auto writer = recording::FileWriter::Open(path, {}, &error);
  if (!writer) return bench::Shortfall("%s\n", error.c_str());
  for (const auto& line : load.lines) {
    while (!writer->Write(line)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto status = writer->Close();
  const auto elapsed = Clock::now() - start;
  if (status.linesWritten != load.lines.size())
    bench::Shortfall("%s: %llu of %zu lines written (%s)\n", path.c_str(),
                     static_cast<unsigned long long>(status.linesWritten), load.lines.size(),
                     status.firstErrorText.c_str());
  figures->Add(load.lines.size(), load.bytes, elapsed, bench::ProcessCpuSeconds() - cpuBefore);
  figures->fileShare.push_back(static_cast<double>(std::filesystem::file_size(path)) / load.bytes);
  std::filesystem::remove(path);
}

// The floor: one thread, the same bytes in 64 KiB pieces, write() or gzwrite().
void Reference(const Load& load, const std::string& path, bool gzip, Figures* figures) {
  const double cpuBefore = bench::ProcessCpuSeconds();
  const auto start = Clock::now();
  gzFile gz = nullptr;
  int fd = -1;
  if (gzip) {
    const std::string mode = "wb" + std::to_string(recording::FileWriter::kGzipLevel);
    gz = gzopen(path.c_str(), mode.c_str());
  } else {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  std::string piece;
  auto put = [&] {
    if (piece.empty()) return;
    if (gzip) {
      if (gzwrite(gz, piece.data(), static_cast<unsigned>(piece.size())) <= 0)
        bench::Shortfall("gzwrite failed\n");
    } else if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      bench::Shortfall("write failed\n");
    }
    piece.clear();
  };
  for (const auto& line : load.lines) {
    piece += line;
    piece += '\n';
    if (piece.size() >= 65536) put();
  }
  put();
  if (gzip)
    gzclose(gz);
  else
    ::close(fd);
  figures->Add(load.lines.size(), load.bytes, Clock::now() - start,
               bench::ProcessCpuSeconds() - cpuBefore);
  figures->fileShare.push_back(static_cast<double>(std::filesystem::file_size(path)) / load.bytes);
  std::filesystem::remove(path);
}

// Nanoseconds to make one rx record of a 2,048-byte burst: by hand and with nlohmann-json.
void RecordCost(int rounds) {
  std::string burst(2048, '\x5a');
  recording::CaptureRecord record;
  record.tUs = 123'456'789;
  record.firstUs = 123'000'000;
  record.bytes = burst;
  constexpr int kRecords = 20000;
  std::vector<double> hand, library;
  std::size_t sink = 0;
  bench::RunRounds(
      rounds,
      {[&] {
         const auto start = Clock::now();
         std::string line;
         for (int i = 0; i < kRecords; ++i) {
           line.clear();
           recording::CaptureWriter::AppendRecordLine(record, &line);
           sink += line.size();
         }
         hand.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        kRecords);
       },
       [&] {
         const auto start = Clock::now();
         static constexpr char kDigits[] = "0123456789abcdef";
         std::string hex;
         for (int i = 0; i < kRecords; ++i) {
           hex.clear();
           for (const char c : record.bytes) {
             hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
             hex.push_back(kDigits[c & 15]);
           }
           nlohmann::ordered_json json;
           json["t_us"] = record.tUs;
           json["dir"] = "rx";
           json["first_us"] = record.firstUs;
           json["hex"] = hex;
           sink += json.dump().size();
         }
         library.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                           kRecords);
       }});
  if (sink == 0) bench::Shortfall("no record made\n");
  bench::PrintRow("capture rx record of 2,048 bytes: by hand / nlohmann-json dump",
                  bench::SpreadOf(bench::Ratios(hand, library)), hand.size(),
                  bench::Format("%.0f ns a record", bench::Median(hand)),
                  bench::Format("%.0f ns a record", bench::Median(library)), "<= 1x");
}

}  // namespace

int main(int argc, char** argv) {
  const auto mib = static_cast<std::size_t>(bench::NumberArg(argc, argv, 1, 64));
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 5));
  char pattern[] = "/tmp/recording-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const Load loads[] = {TextLines(mib), CaptureRecords(mib)};
  bench::PrintHeader();
  for (const Load& load : loads) {
    for (const bool gzip : {false, true}) {
      const std::string path = dir + (gzip ? "/out.gz" : "/out");
      Figures writer, reference;
      bench::RunRounds(rounds, {[&] { Writer(load, path, &writer); },
                                [&] { Reference(load, path, gzip, &reference); }});
      const char* kind = gzip ? "gzip" : "plain";
      const char* floor = gzip ? "gzwrite() on one thread" : "write() of 64 KiB on one thread";
      bench::PrintRow(
          bench::Format("%s, %s: FileWriter lines/s / %s", load.name, kind, floor),
          bench::SpreadOf(bench::Ratios(writer.linesPerSecond, reference.linesPerSecond)),
          writer.linesPerSecond.size(),
          bench::Format("%.0f lines/s", bench::Median(writer.linesPerSecond)),
          bench::Format("%.0f lines/s", bench::Median(reference.linesPerSecond)), "");
      bench::PrintRow(bench::Format("%s, %s: FileWriter CPU per MiB / %s", load.name, kind, floor),
                      bench::SpreadOf(bench::Ratios(writer.cpuPerMib, reference.cpuPerMib)),
                      writer.cpuPerMib.size(),
                      bench::Format("%.2f CPU ms / MiB", 1000 * bench::Median(writer.cpuPerMib)),
                      bench::Format("%.2f CPU ms / MiB", 1000 * bench::Median(reference.cpuPerMib)),
                      "", 2);
      if (gzip)
        bench::PrintRow(
            bench::Format("%s, gzip: file size / the lines' bytes, FileWriter / gzwrite()",
                          load.name),
            bench::SpreadOf(bench::Ratios(writer.fileShare, reference.fileShare)),
            writer.fileShare.size(), bench::Format("%.3f", bench::Median(writer.fileShare)),
            bench::Format("%.3f", bench::Median(reference.fileShare)), "", 3);
    }
  }
  RecordCost(rounds);
  std::filesystem::remove_all(dir);
  return bench::ExitStatus();
}

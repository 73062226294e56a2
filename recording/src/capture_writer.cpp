// Records are written by hand where they are many (rx, tx: a hex run and two numbers) and with
// nlohmann-json where they carry text that needs escaping (the header, events); the benchmark
// measures both ways.
#include <recording/capture_writer.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace recording {
namespace {

using Clock = std::chrono::steady_clock;

// The longest value, -9223372036854775808, takes 20 characters, so 24 always hold it and to_chars
// cannot fail. It writes no ending zero, so the append goes by its end pointer.
void AppendNumber(std::int64_t value, std::string* line) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line->append(digits, end);
}

void AppendHex(std::string_view bytes, std::string* line) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = line->size();
  line->resize(at + 2 * bytes.size());
  char* out = line->data() + at;
  for (const char c : bytes) {
    // Unsigned first: where char is signed, a byte of 0x80 or more would shift to a negative
    // index. 0xa7 gives "a7".
    const auto byte = static_cast<unsigned char>(c);
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 15];
  }
}

std::string WallClockNow() {
  // One reading gives both parts, so they cannot disagree across a second's turn: 1500000
  // microseconds are second 1 and ".500000Z". strftime has no fraction of its own, so it is added
  // after.
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%06lldZ", static_cast<long long>(micros % 1000000));
  return std::string(text, n) + fraction;
}

// The names are those ReadFacts looks for and must change with it: facts.text goes out as "reason"
// for kClosed and facts.code as "errors" for kLineError. ordered_json keeps the order of
// insertion.
nlohmann::ordered_json EventJson(const CaptureRecord& record) {
  nlohmann::ordered_json json;
  json["t_us"] = record.tUs;
  json["dir"] = "event";
  json["kind"] = EventKindName(record.kind);
  const EventFacts& f = record.facts;
  switch (record.kind) {
    case EventKind::kRefused:
      json["code"] = f.code;
      json["text"] = f.text;
      break;
    case EventKind::kReconnecting:
    case EventKind::kReconnected:
      json["attempt"] = f.attempt;
      break;
    case EventKind::kClosed:
      json["reason"] = f.text;
      break;
    case EventKind::kLineError:
      json["errors"] = f.code;
      json["text"] = f.text;
      break;
    case EventKind::kModemLines:
      json["cts"] = f.cts;
      json["dsr"] = f.dsr;
      json["ring"] = f.ring;
      json["rlsd"] = f.rlsd;
      break;
    case EventKind::kOpened:
    case EventKind::kHangUp:
      break;
  }
  return json;
}

}  // namespace

// CaptureReader::Open needs each of these members; without one it refuses the capture.
std::string CaptureWriter::HeaderLine(const CaptureHeader& header) {
  nlohmann::ordered_json json;
  json["format"] = "comunicacao-capture";
  json["version"] = header.version;
  json["start"] = header.start;
  json["port"] = header.port;
  nlohmann::ordered_json line;
  line["speed"] = header.line.speed;
  line["data_bits"] = header.line.dataBits;
  line["parity"] = header.line.parity;
  line["stop_bits"] = header.line.stopBits;
  line["applies"] = header.line.applies;
  json["line"] = line;
  // Replaced, not thrown: a port name is the user's text and may hold any byte.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends without clearing; the caller empties the line first.
void CaptureWriter::AppendRecordLine(const CaptureRecord& record, std::string* line) {
  if (record.dir == CaptureRecord::Dir::kEvent) {
    line->append(EventJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  AppendData(record.dir, record.tUs, record.firstUs, record.bytes, line);
}

// Put together by hand, since numbers and hex digits need no escaping. An rx of "A" and a line
// feed with times 850 and 900 gives {"t_us":900,"dir":"rx","first_us":850,"hex":"410a"}; firstUs
// is ignored for tx.
void CaptureWriter::AppendData(CaptureRecord::Dir dir, std::int64_t tUs, std::int64_t firstUs,
                               std::string_view bytes, std::string* line) {
  line->append("{\"t_us\":");
  AppendNumber(tUs, line);
  if (dir == CaptureRecord::Dir::kRx) {
    line->append(",\"dir\":\"rx\",\"first_us\":");
    AppendNumber(firstUs, line);
  } else {
    line->append(",\"dir\":\"tx\"");
  }
  line->append(",\"hex\":\"");
  AppendHex(bytes, line);
  line->append("\"}");
}

CaptureWriter::CaptureWriter(std::unique_ptr<FileWriter> file, Clock::time_point start)
    : file_(std::move(file)), start_(start) {}

std::unique_ptr<CaptureWriter> CaptureWriter::Open(const std::string& path, const std::string& port,
                                                   const LineSettings& line,
                                                   std::uint64_t sizeLimit, std::string* error) {
  CaptureHeader header;
  header.port = port;
  header.line = line;
  // Both clocks are read back to back, so t_us 0 stands for the header's start.
  const auto start = Clock::now();
  header.start = WallClockNow();
  return Open(path, header, start, sizeLimit, error);
}

std::unique_ptr<CaptureWriter> CaptureWriter::Open(const std::string& path,
                                                   const CaptureHeader& header,
                                                   Clock::time_point start, std::uint64_t sizeLimit,
                                                   std::string* error) {
  WriterOptions options;
  options.sizeLimit = sizeLimit;
  // Handed over as an option, not written here, so the file writer can repeat it in every file a
  // size limit starts.
  options.header = HeaderLine(header);
  auto file = FileWriter::Open(path, options, error);
  if (!file) return nullptr;
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<CaptureWriter>(new CaptureWriter(std::move(file), start));
}

std::int64_t CaptureWriter::Micros(Clock::time_point at) const {
  // A time before the start (a burst begun as the capture began) is the start.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
  return us < 0 ? 0 : us;
}

// Keeps t_us from going back, which the reader refuses: after a send at 1200, a burst that ended
// at 1100 gets 1200. The bound moves even when the file writer then drops the record.
std::int64_t CaptureWriter::Later(std::int64_t tUs) {
  lastUs_ = std::max(lastUs_, tUs);
  return lastUs_;
}

bool CaptureWriter::Write(const CaptureRecord& record) {
  // line_ is reused so its memory is kept from record to record. tUs goes out as given, and
  // lastUs_ is not moved here.
  line_.clear();
  AppendRecordLine(record, &line_);
  return file_->Write(line_);
}

bool CaptureWriter::Received(std::string_view bytes, Clock::time_point first,
                             Clock::time_point last) {
  const std::int64_t tUs = Later(Micros(last));
  line_.clear();
  // The reader needs first_us no later than t_us, hence the min. With the last record at 1200, a
  // burst from 1000 to 1100 is written as first_us 1000, t_us 1200.
  AppendData(CaptureRecord::Dir::kRx, tUs, std::min(Micros(first), tUs), bytes, &line_);
  return file_->Write(line_);
}

bool CaptureWriter::Sent(std::string_view bytes, Clock::time_point at) {
  line_.clear();
  AppendData(CaptureRecord::Dir::kTx, Later(Micros(at)), 0, bytes, &line_);
  return file_->Write(line_);
}

bool CaptureWriter::Event(EventKind kind, const EventFacts& facts, Clock::time_point at) {
  CaptureRecord record;
  record.dir = CaptureRecord::Dir::kEvent;
  // Later runs here because Write does not call it.
  record.tUs = Later(Micros(at));
  record.kind = kind;
  record.facts = facts;
  return Write(record);
}

}  // namespace recording

/*
 * Turns a capture's bytes back into its header and records. Open starts zlib on the file and
 * checks the header line; Read then takes lines from NextLine, parses them as JSON and checks them
 * until one gives a known record. NextLine alone reads the file, through a buffer in Input, and
 * tells an end from a failure by failed_, which its callers check when it returns false. A failure
 * is final: Read gives kError from then on. One reader serves one file, as Open does not reset the
 * counts or the failure.
 */
#include <fcntl.h>
#include <platform/shared_folder_open.h>
#include <recording/capture_reader.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace recording {
namespace {

using Json = nlohmann::json;

// Longer than any record the writer makes (a 64 KiB burst is 128 KiB of hex).
constexpr std::size_t kMaxLine = 16u << 20;

bool HexValue(char c, int* value) {
  if (c >= '0' && c <= '9')
    *value = c - '0';
  else if (c >= 'a' && c <= 'f')
    *value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    *value = c - 'A' + 10;
  else
    return false;
  return true;
}

// Two digits make a byte, high half first: "0aFF" gives 0x0a, 0xff. An odd length or another
// character fails; an empty string is no bytes and succeeds.
bool FromHex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->resize(hex.size() / 2);
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    int high = 0, low = 0;
    if (!HexValue(hex[2 * i], &high) || !HexValue(hex[2 * i + 1], &low)) return false;
    (*bytes)[i] = static_cast<char>(high << 4 | low);
  }
  return true;
}

// The member's value when it is there and of the type; else false.
bool GetInt(const Json& json, const char* name, std::int64_t* value) {
  const auto it = json.find(name);
  // A whole number only: 5 passes, 5.0 and "5" do not. *value is untouched on false.
  if (it == json.end() || !it->is_number_integer()) return false;
  *value = it->get<std::int64_t>();
  return true;
}
bool GetString(const Json& json, const char* name, std::string* value) {
  const auto it = json.find(name);
  if (it == json.end() || !it->is_string()) return false;
  *value = it->get<std::string>();
  return true;
}
bool GetBool(const Json& json, const char* name, bool* value) {
  const auto it = json.find(name);
  if (it == json.end() || !it->is_boolean()) return false;
  *value = it->get<bool>();
  return true;
}

// The facts `kind` carries; false with the missing one's name in *missing.
bool ReadFacts(const Json& json, EventKind kind, EventFacts* f, std::string* missing) {
  std::int64_t attempt = 0;
  switch (kind) {
    case EventKind::kRefused:
      // The comma runs the assignment first and then returns false.
      if (!GetInt(json, "code", &f->code)) return *missing = "code", false;
      if (!GetString(json, "text", &f->text)) return *missing = "text", false;
      return true;
    case EventKind::kReconnecting:
    case EventKind::kReconnected:
      if (!GetInt(json, "attempt", &attempt)) return *missing = "attempt", false;
      f->attempt = static_cast<int>(attempt);
      return true;
    case EventKind::kClosed:
      if (!GetString(json, "reason", &f->text)) return *missing = "reason", false;
      return true;
    case EventKind::kLineError:
      if (!GetInt(json, "errors", &f->code)) return *missing = "errors", false;
      if (!GetString(json, "text", &f->text)) return *missing = "text", false;
      return true;
    case EventKind::kModemLines:
      if (!GetBool(json, "cts", &f->cts)) return *missing = "cts", false;
      if (!GetBool(json, "dsr", &f->dsr)) return *missing = "dsr", false;
      if (!GetBool(json, "ring", &f->ring)) return *missing = "ring", false;
      if (!GetBool(json, "rlsd", &f->rlsd)) return *missing = "rlsd", false;
      return true;
    case EventKind::kOpened:
    case EventKind::kHangUp:
      return true;
  }
  return true;
}

}  // namespace

// The open file and the decompressed bytes not yet handed out: those of `buffer` from `at` on.
// `ended` is set once gzread gives nothing more.
struct CaptureReader::Input {
  gzFile file = nullptr;
  std::string buffer;
  std::size_t at = 0;
  bool ended = false;
  ~Input() {
    if (file) gzclose(file);
  }
};

CaptureReader::CaptureReader() = default;
// Defined here because the unique_ptr needs the whole of Input to delete it.
CaptureReader::~CaptureReader() = default;

// Returns false in every case, so that a caller can return it directly. lineNumber_ counts the
// lines handed out, so it names the line just read.
bool CaptureReader::Fail(const std::string& what) {
  failed_ = true;
  error_ = path_ + ":" + std::to_string(lineNumber_) + ": " + what;
  return false;
}

// The next whole line; false at the end, at a cut, or on failure (failed_ tells).
bool CaptureReader::NextLine(std::string* line) {
  Input& in = *in_;
  for (;;) {
    const std::size_t end = in.buffer.find('\n', in.at);
    if (end != std::string::npos) {
      line->assign(in.buffer, in.at, end - in.at);
      in.at = end + 1;
      ++lineNumber_;
      return true;
    }
    if (in.ended) break;
    // Drops the lines handed out and keeps the start of an unfinished one, so the buffer grows
    // only with the current line and the check below measures that line alone.
    in.buffer.erase(0, in.at);
    in.at = 0;
    if (in.buffer.size() > kMaxLine) {
      ++lineNumber_;
      return Fail("a line longer than " + std::to_string(kMaxLine) + " bytes");
    }
    char chunk[64 * 1024];
    const int got = gzread(in.file, chunk, sizeof chunk);
    if (got > 0) {
      in.buffer.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    // The loop's next turn finds no line end and breaks at `ended`; later calls end the same way
    // without reading again.
    in.ended = true;
    // zlib ends a stream cut short with 0 and Z_BUF_ERROR, a failure with -1.
    int code = Z_OK;
    const char* text = gzerror(in.file, &code);
    if (got < 0 || code != Z_OK) {
      if (code == Z_BUF_ERROR) {
        cutShort_ = true;
        cutText_ = path_ + ": compressed data ends before the stream's end (" + text + ")";
      } else {
        ++lineNumber_;
        return Fail(std::string("cannot read: ") + (code == Z_ERRNO ? std::strerror(errno) : text));
      }
    }
  }
  // What is left is a line without its end: it is not handed out. A cut gzip stream has set
  // cutText_ already, and that text stays.
  if (in.at < in.buffer.size()) {
    cutShort_ = true;
    if (cutText_.empty())
      cutText_ = path_ + ":" + std::to_string(lineNumber_ + 1) + ": the last line has no line end";
  }
  return false;
}

bool CaptureReader::Open(const std::string& path) {
  path_ = path;
  in_ = std::make_unique<Input>();
  bool planted = false;
  const int fd =
      platform::OpenRefusingPlantedLinks(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, &planted);
  if (fd < 0) {
    // Saved first, as building the message may change errno.
    const int error = errno;
    failed_ = true;
    error_ = planted ? path + ": refused: a symbolic link in a folder anyone may write"
                     : path + ": " + std::strerror(error);
    return false;
  }
  // On success the gzFile owns fd and Input's destructor closes it; on failure fd is still ours.
  // zlib passes a file without a gzip header through as it is.
  in_->file = gzdopen(fd, "rb");
  if (!in_->file) {
    ::close(fd);
    failed_ = true;
    error_ = path + ": cannot start reading";
    return false;
  }
  std::string line;
  if (!NextLine(&line)) {
    // An end or a cut before the first line end is no failure to NextLine, but without a header
    // there is nothing to read.
    if (failed_) return false;
    failed_ = true;
    error_ = path + ": no header line" + (cutShort_ ? " (the file is cut short)" : "");
    return false;
  }
  // With exceptions off, bad JSON gives a discarded value, which is no object, so the check below
  // catches it; Read relies on the same.
  const Json json = Json::parse(line, nullptr, false);
  std::string format;
  std::int64_t version = 0;
  if (!json.is_object() || !GetString(json, "format", &format) || format != "comunicacao-capture")
    return Fail("not a capture's header");
  // Checked before the other members, so a capture of another version is told as that and not as
  // lacking a field.
  if (!GetInt(json, "version", &version)) return Fail("the header has no version");
  if (version != kCaptureVersion)
    return Fail("version " + std::to_string(version) + " is not one this reader knows (" +
                std::to_string(kCaptureVersion) + ")");
  header_.version = static_cast<int>(version);
  const auto settings = json.find("line");
  std::int64_t speed = 0, dataBits = 0;
  if (!GetString(json, "start", &header_.start) || !GetString(json, "port", &header_.port) ||
      settings == json.end() || !settings->is_object() || !GetInt(*settings, "speed", &speed) ||
      !GetInt(*settings, "data_bits", &dataBits) ||
      !GetString(*settings, "parity", &header_.line.parity) ||
      !GetString(*settings, "stop_bits", &header_.line.stopBits))
    return Fail("the header lacks start, port or a line setting");
  header_.line.speed = static_cast<std::uint32_t>(speed);
  header_.line.dataBits = static_cast<int>(dataBits);
  const auto applies = settings->find("applies");
  if (applies == settings->end() || !applies->is_array())
    return Fail("the header's line settings lack \"applies\"");
  for (const auto& name : *applies) {
    if (!name.is_string()) return Fail("the header's \"applies\" holds a name that is no text");
    header_.line.applies.push_back(name.get<std::string>());
  }
  return true;
}

CaptureReader::Next CaptureReader::Read(CaptureRecord* record) {
  if (failed_ || !in_) return Next::kError;
  std::string line;
  for (;;) {
    if (!NextLine(&line)) return failed_ ? Next::kError : Next::kEnd;
    const Json json = Json::parse(line, nullptr, false);
    if (!json.is_object()) {
      Fail("not a JSON object");
      return Next::kError;
    }
    // Made anew for each line, so nothing of a skipped record stays; *record changes only when a
    // record is returned.
    CaptureRecord r;
    std::string dir;
    if (!GetInt(json, "t_us", &r.tUs) || r.tUs < 0 || !GetString(json, "dir", &dir)) {
      Fail("not a record (it needs a t_us of 0 or more and a dir)");
      return Next::kError;
    }
    // Equal times pass: 500 after 500 is good, 499 after 500 fails.
    if (r.tUs < lastUs_) {
      Fail("t_us " + std::to_string(r.tUs) + " is before the previous record's " +
           std::to_string(lastUs_));
      return Next::kError;
    }
    std::string hex;
    if (dir == "rx" || dir == "tx") {
      r.dir = dir == "rx" ? CaptureRecord::Dir::kRx : CaptureRecord::Dir::kTx;
      if (!GetString(json, "hex", &hex) || !FromHex(hex, &r.bytes)) {
        Fail("an " + dir + " record needs its bytes as \"hex\" (pairs of hex digits)");
        return Next::kError;
      }
      if (r.dir == CaptureRecord::Dir::kRx &&
          (!GetInt(json, "first_us", &r.firstUs) || r.firstUs < 0 || r.firstUs > r.tUs)) {
        Fail("an rx record needs a first_us from 0 to its t_us");
        return Next::kError;
      }
    } else if (dir == "event") {
      r.dir = CaptureRecord::Dir::kEvent;
      std::string kind, missing;
      if (!GetString(json, "kind", &kind)) {
        Fail("an event record needs a kind");
        return Next::kError;
      }
      if (!EventKindFromName(kind, &r.kind)) {
        ++skipped_;
        continue;
      }
      if (!ReadFacts(json, r.kind, &r.facts, &missing)) {
        Fail("a " + kind + " event needs \"" + missing + "\"");
        return Next::kError;
      }
    } else {
      ++skipped_;
      continue;
    }
    lastUs_ = r.tUs;
    *record = std::move(r);
    return Next::kRecord;
  }
}

}  // namespace recording

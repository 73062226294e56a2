// Reads a capture (docs/capture-format.md), plain or gzip (told by its bytes, not its name),
// one record at a time, with nlohmann-json.
//
// Bad input fails with a message naming the file and the line: a line that is not a JSON
// object or lacks what its kind needs, a first line that is not the header, a version it does
// not know, a t_us before the previous record's, an rx whose first_us is after its t_us. A
// record of an unknown dir or event kind is skipped and counted. A file cut short (a gzip
// stream without its end, or a last line without its line end) ends the records at the last
// whole line, and says so in CutShort(): that is no failure.
#pragma once

#include <recording/capture.h>

#include <cstdint>
#include <memory>
#include <string>

namespace recording {

class CaptureReader {
 public:
  enum class Next { kRecord, kEnd, kError };

  CaptureReader();
  ~CaptureReader();
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // Opens `path` (under the platform's rule for shared folders) and reads its header.
  bool Open(const std::string& path);
  Next Read(CaptureRecord* record);

  const CaptureHeader& Header() const { return header_; }
  const std::string& Error() const { return error_; }  // "FILE:LINE: what"
  std::uint64_t SkippedUnknown() const { return skipped_; }
  bool CutShort() const { return cutShort_; }
  const std::string& CutShortText() const { return cutText_; }

 private:
  struct Input;
  bool NextLine(std::string* line);
  bool Fail(const std::string& what);
  std::unique_ptr<Input> in_;
  std::string path_;
  std::uint64_t lineNumber_ = 0;
  CaptureHeader header_;
  std::string error_;
  std::uint64_t skipped_ = 0;
  bool cutShort_ = false;
  std::string cutText_;
  std::int64_t lastUs_ = 0;
  bool failed_ = false;
};

}  // namespace recording

// Writes a capture (docs/capture-format.md) through a FileWriter: the header first in every
// file, then one record a line. Never holds its caller; losses are the file writer's.
// One owner thread.
#pragma once

#include <recording/capture.h>
#include <recording/file_writer.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace recording {

class CaptureWriter {
 public:
  // The capture's clock starts now; the header's start is the wall clock now.
  static std::unique_ptr<CaptureWriter> Open(const std::string& path, const std::string& port,
                                             const LineSettings& line, std::uint64_t sizeLimit,
                                             std::string* error);
  // The same with the start given (tests, and a replay's copy).
  static std::unique_ptr<CaptureWriter> Open(const std::string& path, const CaptureHeader& header,
                                             std::chrono::steady_clock::time_point start,
                                             std::uint64_t sizeLimit, std::string* error);

  // Times are the steady clock's; each record's t_us is taken from them, never before the
  // previous record's (a burst's end told after a send is written at the send's time, its
  // first_us as it was). False when the file writer dropped the record.
  bool Received(std::string_view bytes, std::chrono::steady_clock::time_point first,
                std::chrono::steady_clock::time_point last);
  bool Sent(std::string_view bytes, std::chrono::steady_clock::time_point at);
  bool Event(EventKind kind, const EventFacts& facts, std::chrono::steady_clock::time_point at);
  // A record as it is (t_us already set; the caller keeps the order).
  bool Write(const CaptureRecord& record);

  FileWriter& File() { return *file_; }

  // The header's line and a record's line, without the line end.
  static std::string HeaderLine(const CaptureHeader& header);
  static void AppendRecordLine(const CaptureRecord& record, std::string* line);

 private:
  CaptureWriter(std::unique_ptr<FileWriter> file, std::chrono::steady_clock::time_point start);
  static void AppendData(CaptureRecord::Dir dir, std::int64_t tUs, std::int64_t firstUs,
                         std::string_view bytes, std::string* line);
  std::int64_t Micros(std::chrono::steady_clock::time_point at) const;
  std::int64_t Later(std::int64_t tUs);
  std::unique_ptr<FileWriter> file_;
  std::chrono::steady_clock::time_point start_;
  std::string line_;
  std::int64_t lastUs_ = 0;
};

}  // namespace recording

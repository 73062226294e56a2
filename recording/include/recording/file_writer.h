// A file writer that never holds its caller: lines go through a bounded queue to a thread of
// the writer's own, which alone touches the file.
//
// Write() copies the line into the queue under a short lock and returns; it never waits for
// the disk. A full queue (kQueueLines lines or kQueueBytes bytes, whichever comes first) drops
// the line and counts it; a write the system refuses (a full disk, a file-size limit, a reader
// gone) counts the lines it carried as failed. Both are "lost", and the first error's code and
// text are kept. The caller keeps its own copy (its screen), so nothing else is lost.
//
// News of a loss (or of the file deleted under the writer) is told through NewsFd(), an
// eventfd that becomes readable: the owner's loop watches it and calls TakeNews(). No callback
// runs on any thread, so nothing of the owner's runs in the middle of its Write().
//
// Sinks, by the name: ".gz" compresses (zlib, gzip format), anything else is written as it
// comes. A gzip file is flushed to a whole deflate block (Z_SYNC_FLUSH) once its oldest
// unflushed line is kGzipFlushInterval old, and when kGzipFlushBytes wait unflushed, so a file
// cut short by a crash is readable up to at most that much before its end. A plain file gets
// every batch the thread takes as one write; a failed write of a regular file is cut back to
// its last whole line. After a failed write a gzip file stays as it was, readable up to its last
// whole block, and takes no more: the lines it held unflushed and every later line count failed.
//
// With a size limit, a line that would take a file past it starts the next file
// (NumberedFileName: "log.1.txt", "log.2.txt", ...), each begun with the header line; a line
// is never split, and a line longer than the limit fills a file alone. For gzip the limit
// counts the bytes before compression (the compressed size is known only after a flush). Each
// gzip file is a whole gzip stream.
//
// Files are opened by the platform's rule (a symbolic link planted in a shared sticky folder is
// refused), created or cut to nothing, never waiting for a FIFO's reader (none: Open fails).
// The descriptor is non-blocking: a FIFO or terminal that takes no bytes leaves the thread
// waiting in poll(), which Close() can end.
//
// Close() lets the thread write what is queued for up to kCloseDrainBound, then stops it
// (lines not written are counted failed) and waits kCloseStopBound more for it to end: a
// closing never takes more than their sum. A thread stuck in the kernel past that (a dead
// network disk) is left behind owning only its own state, never the caller's.
//
// SIGPIPE and SIGXFSZ are blocked on the writer's thread, so a reader gone or a file-size
// limit is a failed write (EPIPE, EFBIG) reported in the status, never the end of the program.
//
// One owner thread calls Write/Status/TakeNews/Close; the writer is not for several callers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace recording {

struct WriterOptions {
  std::uint64_t sizeLimit = 0;  // bytes a file; 0 for none
  std::string header;           // a line written first into every file (empty: none)
};

struct WriterStatus {
  std::uint64_t linesWritten = 0;  // reached the file (gzip: flushed into it)
  std::uint64_t bytesWritten = 0;  // their bytes with line ends, before compression
  std::uint64_t linesDropped = 0;  // the queue was full
  std::uint64_t linesFailed = 0;   // a write was refused, or the closing stopped them
  std::uint64_t LinesLost() const { return linesDropped + linesFailed; }
  int firstErrorCode = 0;      // errno of the first failure, 0 for none
  std::string firstErrorText;  // its English text with the file's name
  bool fileDeleted = false;    // the file lost its name while open (writes go on into it)
  unsigned filesStarted = 0;   // 1 + the files a size limit started
  bool closed = false;
};

class FileWriter {
 public:
  static constexpr std::size_t kQueueLines = 8192;
  static constexpr std::size_t kQueueBytes = 8u << 20;
  static constexpr std::chrono::milliseconds kGzipFlushInterval{1000};
  static constexpr std::size_t kGzipFlushBytes = 256u << 10;
  // zlib's fastest level: a capture's hex of noisy bytes compresses at several times the speed
  // of the default level, for 4-13% more bytes (bench/README.md, recording).
  static constexpr int kGzipLevel = 1;
  static constexpr std::chrono::milliseconds kCloseDrainBound{2000};
  static constexpr std::chrono::milliseconds kCloseStopBound{500};

  // Opens `path` (see above) and starts the thread; null with `*error` set (English, with the
  // name) when the file cannot be opened.
  static std::unique_ptr<FileWriter> Open(const std::string& path, const WriterOptions& options,
                                          std::string* error);
  ~FileWriter();  // closes, as Close()
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues `line` and a line end; false when it was dropped (queue full, or closed). A line
  // end inside `line` is written as it is (the size limit splits only between calls).
  bool Write(std::string_view line);

  WriterStatus Status() const;
  // Readable (POLLIN) while news of a loss or of the file deleted waits to be taken.
  int NewsFd() const;
  // Takes the news: true when there was some since the last call.
  bool TakeNews();

  // Writes out what is queued (bounded, see above), ends the file and reports. Once only; a
  // second call reports again.
  WriterStatus Close();

  struct Shared;

 private:
  explicit FileWriter(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace recording

// The writer's queue and its thread. What the thread shares with the owner lives in Shared,
// held by both, so a thread left behind by a closing owns what it touches.
#include <pthread.h>
#include <recording/file_names.h>
#include <recording/file_writer.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sink.h"

namespace recording {

using Clock = std::chrono::steady_clock;

struct FileWriter::Shared {
  std::string path;
  WriterOptions options;
  int newsFd = -1;
  int stopFd = -1;

  std::mutex mu;
  std::condition_variable wake;   // the thread: lines queued, or closing
  std::condition_variable ended;  // the owner: the thread is done
  std::string queued;             // lines with their line ends, back to back
  std::vector<std::size_t> ends;  // where each queued line ends in `queued`
  bool closing = false;
  bool stopping = false;
  bool done = false;
  WriterStatus status;
  std::atomic<bool> newsPending{false};

  // The thread's own.
  std::unique_ptr<detail::Sink> sink;
  unsigned fileIndex = 0;
  std::uint64_t fileBytes = 0;
  bool deletedSeen = false;
  bool headerDue = true;
  // Lines a compressing sink has taken and not yet flushed: written once flushed, failed if
  // the flush fails.
  std::uint64_t heldLines = 0;
  std::uint64_t heldBytes = 0;
  std::string openErrorText;

  ~Shared() {
    if (newsFd >= 0) ::close(newsFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  void Tell() {
    if (newsPending.exchange(true)) return;
    const std::uint64_t one = 1;
    // A non-blocking eventfd: at worst its counter is full, and it is readable anyway.
    [[maybe_unused]] const ssize_t ignored = ::write(newsFd, &one, sizeof one);
  }

  // Under mu.
  void FailLocked(std::uint64_t lines, int error, const std::string& text) {
    status.linesFailed += lines;
    if (status.firstErrorCode == 0) {
      status.firstErrorCode = error;
      status.firstErrorText = text;
    }
    Tell();
  }
};

namespace {

std::string WriteErrorText(const std::string& path, int error) {
  if (error == ECANCELED) return "Closing gave up waiting for " + path + " to take bytes";
  return "Cannot write " + path + ": " + std::strerror(error);
}

// A file-size limit or a reader gone fails the write instead of ending the program; the signal
// the failing write raised on this thread is taken back.
void HoldSignals() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGPIPE);
  sigaddset(&held, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
}
void DiscardHeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGPIPE);
  sigaddset(&held, SIGXFSZ);
  const timespec now{0, 0};
  while (sigtimedwait(&held, nullptr, &now) > 0 || errno == EINTR) {
  }
}

struct Outcome {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failedLines = 0;
  int error = 0;
  std::string errorText;
  bool started = false;  // a size limit started a file
};

// After a flush, a finish or a failure: what the sink held is written, or failed with it.
void Settle(FileWriter::Shared& s, int error, const std::string& text, Outcome* out) {
  if (error) {
    DiscardHeldSignals();
    out->failedLines += s.heldLines;
    if (!out->error) {
      out->error = error;
      out->errorText = text;
    }
  } else {
    out->lines += s.heldLines;
    out->bytes += s.heldBytes;
  }
  s.heldLines = 0;
  s.heldBytes = 0;
}

// Opens the current file when a failure or a size limit left none, and begins it with the
// header; 0 or the errno (its text in openErrorText).
int OpenIfNone(FileWriter::Shared& s) {
  const std::string name = NumberedFileName(s.path, s.fileIndex);
  int error = 0;
  if (!s.sink) {
    s.sink = detail::OpenSink(name, s.stopFd, &error, &s.openErrorText);
    if (!s.sink) {
      s.fileBytes = 0;  // the next line starts the file anew
      return error;
    }
    s.fileBytes = 0;
    s.headerDue = true;
  }
  if (s.headerDue && !s.options.header.empty()) {
    const std::string header = s.options.header + "\n";
    error = s.sink->Write(header.data(), header.size());
    if (error) {
      s.openErrorText = WriteErrorText(name, error);
      return error;
    }
    s.fileBytes = header.size();
  }
  s.headerDue = false;
  return 0;
}

// Writes one run of whole lines into the open sink (opening the file anew when a failure left
// none), counting them written or failed.
void WriteRun(FileWriter::Shared& s, const char* bytes, std::size_t count, std::uint64_t lines,
              Outcome* out) {
  if (lines == 0) return;
  int error = OpenIfNone(s);
  std::string text = error ? s.openErrorText : std::string();
  if (!error && s.sink) {
    error = s.sink->Write(bytes, count);
    if (error) text = WriteErrorText(NumberedFileName(s.path, s.fileIndex), error);
  }
  if (error) {
    Settle(s, error, text, out);
    out->failedLines += lines;
    return;
  }
  s.fileBytes += count;
  if (s.sink->Holds()) {
    s.heldLines += lines;
    s.heldBytes += count;
  } else {
    out->lines += lines;
    out->bytes += count;
  }
}

// Ends the current file and makes the next one start at the next write.
void StartNextFile(FileWriter::Shared& s, Outcome* out) {
  if (s.sink) {
    const int error = s.sink->Finish();
    Settle(s, error, WriteErrorText(NumberedFileName(s.path, s.fileIndex), error), out);
    s.sink.reset();
  }
  ++s.fileIndex;
  s.fileBytes = s.options.header.empty() ? 0 : s.options.header.size() + 1;
  s.deletedSeen = false;
  out->started = true;
}

Outcome WriteBatch(FileWriter::Shared& s, const std::string& batch,
                   const std::vector<std::size_t>& ends) {
  Outcome out;
  const std::uint64_t limit = s.options.sizeLimit;
  std::size_t runStart = 0;
  std::uint64_t runLines = 0;
  std::size_t lineStart = 0;
  for (const std::size_t end : ends) {
    const std::size_t length = end - lineStart;
    const std::uint64_t inFile = s.fileBytes + (lineStart - runStart);
    const std::uint64_t headerBytes = s.options.header.empty() ? 0 : s.options.header.size() + 1;
    // A file that holds lines already is full when this one would take it past the limit.
    if (limit > 0 && inFile > headerBytes && inFile + length > limit) {
      WriteRun(s, batch.data() + runStart, lineStart - runStart, runLines, &out);
      StartNextFile(s, &out);
      runStart = lineStart;
      runLines = 0;
    }
    ++runLines;
    lineStart = end;
  }
  WriteRun(s, batch.data() + runStart, lineStart - runStart, runLines, &out);
  return out;
}

void Run(std::shared_ptr<FileWriter::Shared> shared) {
  FileWriter::Shared& s = *shared;
  HoldSignals();
  std::string batch;
  std::vector<std::size_t> ends;
  Clock::time_point flushDue{};
  bool flushArmed = false;
  // The header goes out even when no line ever comes.
  Outcome first;
  if (const int error = OpenIfNone(s)) {
    DiscardHeldSignals();
    first.error = error;
    first.errorText = s.openErrorText;
  }
  std::unique_lock lock(s.mu);
  if (first.error) s.FailLocked(0, first.error, first.errorText);
  for (;;) {
    const bool flushWaits = flushArmed;
    auto ready = [&] { return !s.ends.empty() || s.closing || s.stopping; };
    if (flushWaits)
      s.wake.wait_until(lock, flushDue, ready);
    else
      s.wake.wait(lock, ready);
    if (s.stopping) break;
    batch.clear();
    ends.clear();
    batch.swap(s.queued);
    ends.swap(s.ends);
    const bool closing = s.closing;
    lock.unlock();

    Outcome out = WriteBatch(s, batch, ends);
    if (!s.sink || !s.sink->NeedsFlush()) {
      flushArmed = false;
    } else {
      if (!flushArmed) flushDue = Clock::now() + FileWriter::kGzipFlushInterval;
      flushArmed = true;
      if (closing || s.heldBytes >= FileWriter::kGzipFlushBytes || Clock::now() >= flushDue) {
        const int error = s.sink->Flush();
        Settle(s, error, WriteErrorText(NumberedFileName(s.path, s.fileIndex), error), &out);
        flushArmed = false;
      }
    }
    bool deletedNow = false;
    struct stat info {};
    if (s.sink && !s.deletedSeen && ::fstat(s.sink->Fd(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_nlink == 0)
      deletedNow = s.deletedSeen = true;

    lock.lock();
    s.status.linesWritten += out.lines;
    s.status.bytesWritten += out.bytes;
    if (out.started) s.status.filesStarted = s.fileIndex + 1;
    if (out.failedLines > 0 || out.error) s.FailLocked(out.failedLines, out.error, out.errorText);
    if (deletedNow) {
      s.status.fileDeleted = true;
      s.Tell();
    }
    if (closing && s.ends.empty()) break;
  }
  // Stopped: what is still queued will not be written.
  if (!s.ends.empty()) {
    s.FailLocked(s.ends.size(), ECANCELED, WriteErrorText(s.path, ECANCELED));
    s.queued.clear();
    s.ends.clear();
  }
  lock.unlock();
  Outcome last;
  if (s.sink) {
    const int error = s.sink->Finish();
    Settle(s, error, WriteErrorText(NumberedFileName(s.path, s.fileIndex), error), &last);
    s.sink.reset();
  }
  lock.lock();
  s.status.linesWritten += last.lines;
  s.status.bytesWritten += last.bytes;
  if (last.error) s.FailLocked(last.failedLines, last.error, last.errorText);
  s.done = true;
  s.ended.notify_all();
}

}  // namespace

FileWriter::FileWriter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<FileWriter> FileWriter::Open(const std::string& path, const WriterOptions& options,
                                             std::string* error) {
  auto shared = std::make_shared<Shared>();
  shared->path = path;
  shared->options = options;
  shared->newsFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  shared->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->newsFd < 0 || shared->stopFd < 0) {
    *error = std::string("Cannot start writing ") + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Opened here, so a name that cannot be written is told at once to the one who chose it.
  int code = 0;
  shared->sink = detail::OpenSink(path, shared->stopFd, &code, error);
  if (!shared->sink) return nullptr;
  shared->status.filesStarted = 1;
  try {
    std::thread(Run, shared).detach();
  } catch (const std::system_error& e) {
    *error = "Cannot start writing " + path + ": " + e.what();
    return nullptr;
  }
  return std::unique_ptr<FileWriter>(new FileWriter(std::move(shared)));
}

FileWriter::~FileWriter() {
  Close();
}

bool FileWriter::Write(std::string_view line) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mu);
  if (s.closing || s.ends.size() >= kQueueLines ||
      s.queued.size() + line.size() + 1 > kQueueBytes) {
    ++s.status.linesDropped;
    s.Tell();
    return false;
  }
  const bool wasEmpty = s.ends.empty();
  s.queued.append(line);
  s.queued.push_back('\n');
  s.ends.push_back(s.queued.size());
  if (wasEmpty) s.wake.notify_one();
  return true;
}

WriterStatus FileWriter::Status() const {
  std::lock_guard lock(shared_->mu);
  return shared_->status;
}

int FileWriter::NewsFd() const {
  return shared_->newsFd;
}

bool FileWriter::TakeNews() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = ::read(shared_->newsFd, &count, sizeof count);
  return shared_->newsPending.exchange(false);
}

WriterStatus FileWriter::Close() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  if (!s.closing) {
    s.closing = true;
    s.wake.notify_one();
    if (!s.ended.wait_for(lock, kCloseDrainBound, [&] { return s.done; })) {
      s.stopping = true;
      s.wake.notify_one();
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(s.stopFd, &one, sizeof one);
      s.ended.wait_for(lock, kCloseStopBound, [&] { return s.done; });
    }
    s.status.closed = true;
  }
  return s.status;
}

}  // namespace recording

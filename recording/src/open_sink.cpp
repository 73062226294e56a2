// The two sinks and the choice between them by the file's name.
#include <fcntl.h>
#include <platform/shared_folder_open.h>
#include <recording/file_writer.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sink.h"

namespace recording::detail {
namespace {

class PlainSink : public Sink {
 public:
  PlainSink(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
  ~PlainSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // A failed write of a regular file is cut back to where it began, so no part of a line stays
  // for a later line to follow.
  int Write(const char* bytes, std::size_t count) override {
    const int error = WriteAll(fd_, bytes, count, stopFd_);
    if (error == 0) {
      whole_ += static_cast<off_t>(count);
    } else if (struct stat info{}; ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      if (::ftruncate(fd_, whole_) == 0) ::lseek(fd_, whole_, SEEK_SET);
    }
    return error;
  }
  int Flush() override { return 0; }
  bool NeedsFlush() const override { return false; }
  bool Holds() const override { return false; }
  int Finish() override {
    const int result = ::close(fd_) == 0 || errno == EINTR ? 0 : errno;
    fd_ = -1;
    return result;
  }
  int Fd() const override { return fd_; }

 private:
  int fd_;
  int stopFd_;
  off_t whole_ = 0;
};

class GzipSink : public Sink {
 public:
  GzipSink(int fd, int stopFd, int level) : fd_(fd), stopFd_(stopFd), out_(kOutSize) {
    // 15 + 16: a gzip header and trailer around the deflate stream.
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipSink() override {
    if (ready_) deflateEnd(&stream_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ready() const { return ready_; }
  int Write(const char* bytes, std::size_t count) override {
    if (broken_) return broken_;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    stream_.avail_in = static_cast<uInt>(count);
    pending_ = pending_ || count > 0;
    return Deflate(Z_NO_FLUSH);
  }
  int Flush() override {
    if (broken_) return broken_;
    if (!pending_) return 0;
    pending_ = false;
    return Deflate(Z_SYNC_FLUSH);
  }
  bool NeedsFlush() const override { return pending_; }
  bool Holds() const override { return true; }
  int Finish() override {
    int result = broken_ ? broken_ : Deflate(Z_FINISH);
    if (::close(fd_) != 0 && errno != EINTR && result == 0) result = errno;
    fd_ = -1;
    return result;
  }
  int Fd() const override { return fd_; }

 private:
  static constexpr std::size_t kOutSize = 64u << 10;

  // Runs the compressor over the input it holds and writes out what it gives.
  int Deflate(int flush) {
    do {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int state = deflate(&stream_, flush);
      if (state == Z_STREAM_ERROR) return EIO;
      const std::size_t made = out_.size() - stream_.avail_out;
      if (const int error = WriteAll(fd_, reinterpret_cast<char*>(out_.data()), made, stopFd_))
        return broken_ = error;
      // Output that filled the buffer may have more behind it.
    } while (stream_.avail_out == 0 || stream_.avail_in > 0);
    return 0;
  }

  int fd_;
  int stopFd_;
  z_stream stream_{};
  std::vector<Bytef> out_;
  bool ready_ = false;
  bool pending_ = false;
  // A failed write leaves the stream broken: the file stays readable up to its last whole
  // block, and every later write fails with the first failure's code.
  int broken_ = 0;
};

bool EndsWithGz(const std::string& path) {
  return path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

}  // namespace

std::unique_ptr<Sink> OpenSink(const std::string& path, int stopFd, int* error, std::string* text) {
  *error = 0;
  bool planted = false;
  int fd = -1;
  if (path.empty() || path.find('\0') != std::string::npos) {
    *error = EINVAL;
  } else {
    fd = platform::OpenRefusingPlantedLinks(
        path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, &planted);
    if (fd < 0) *error = errno;
  }
  if (fd < 0) {
    if (planted) {
      *text = "Refused to open " + path +
              ": a symbolic link in a folder anyone may write (world-writable, sticky)";
      *error = ELOOP;
    } else if (*error == ENXIO) {
      *text = "Cannot open " + path + ": a FIFO with no reader";
    } else if (*error == EINVAL) {
      *text = "Cannot open \"" + path + "\": not a file name";
    } else {
      *text = "Cannot open " + path + ": " + std::strerror(*error);
    }
    return nullptr;
  }
  if (!EndsWithGz(path)) return std::make_unique<PlainSink>(fd, stopFd);
  auto sink = std::make_unique<GzipSink>(fd, stopFd, FileWriter::kGzipLevel);
  if (!sink->Ready()) {
    *error = ENOMEM;
    *text = "Cannot open " + path + ": the compressor could not start";
    return nullptr;
  }
  return sink;
}

}  // namespace recording::detail

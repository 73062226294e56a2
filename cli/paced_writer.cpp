#include "paced_writer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace cli {

PacedWriter::PacedWriter(int fd, std::size_t bound, AtBound atBound, DropNote dropNote)
    : fd_(fd), bound_(bound), atBound_(atBound), dropNote_(std::move(dropNote)) {}

bool PacedWriter::Append(std::string_view text) {
  if (Failed()) return false;
  if (atBound_ == AtBound::kDrop && Pending() + text.size() > bound_) {
    ++droppedTexts_;
    droppedBytes_ += text.size();
    return false;
  }
  // What was written is let go once it is half the buffer: the copy stays cheap.
  if (head_ > 0 && head_ >= buffer_.size() / 2) {
    buffer_.erase(0, head_);
    head_ = 0;
  }
  buffer_.append(text);
  return true;
}

void PacedWriter::WriteSome() {
  for (int piece = 0; piece < kPiecesPerRound && !Empty() && !Failed(); ++piece) {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (p.revents & POLLNVAL) {
      Fail(EBADF);
      break;
    }
    // An error or hang-up is taken from the write itself (EPIPE, EIO).
    if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) break;
    // Room reported, a pipe takes PIPE_BUF bytes whole: this write cannot wait.
    const std::size_t count = std::min<std::size_t>(Pending(), PIPE_BUF);
    const ssize_t n = write(fd_, buffer_.data() + head_, count);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: someone else made it so
      Fail(errno);
      break;
    }
    head_ += static_cast<std::size_t>(n);
  }
  if (Empty()) {
    buffer_.clear();
    head_ = 0;
    NoteDropped();
  }
}

void PacedWriter::NoteDropped() {
  if (!dropNote_ || droppedTexts_ == notedTexts_ || Failed()) return;
  // The note itself may exceed the bound: it is the one text that says what the bound did.
  buffer_.append(dropNote_(droppedTexts_ - notedTexts_, droppedBytes_ - notedBytes_));
  notedTexts_ = droppedTexts_;
  notedBytes_ = droppedBytes_;
}

void PacedWriter::Fail(int error) {
  error_ = error == 0 ? EIO : error;
  buffer_.clear();
  head_ = 0;
  if (onFailure_) onFailure_(error_);
}

}  // namespace cli

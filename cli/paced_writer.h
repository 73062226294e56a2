// A descriptor the program writes to without ever waiting on it (standard output, standard
// error): text is kept in a bounded backlog and written only when poll() says the descriptor
// takes more, at most PIPE_BUF bytes a write, so a reader that stalls (a paused pager, a pipe
// nobody reads) holds up nothing. The descriptor is left blocking: its open file is shared
// with the shell and whatever else writes to it.
//
// At the bound, output (kKeep) still takes text: its producer is expected to stop producing
// while Full() (the event loop then leaves the component's bursts in its queue). Diagnostics
// (kDrop) drop what does not fit and count it; once the backlog has drained, a note of its
// own says how much went.
//
// Thread rules: one thread (the event loop's) makes and uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cli {

class PacedWriter {
 public:
  enum class AtBound { kKeep, kDrop };
  // Makes the note said after `texts` texts of `bytes` bytes in all were dropped (kDrop).
  using DropNote = std::function<std::string(std::uint64_t texts, std::uint64_t bytes)>;

  PacedWriter(int fd, std::size_t bound, AtBound atBound, DropNote dropNote = {});

  int Fd() const { return fd_; }
  std::size_t Bound() const { return bound_; }
  // Queues `text` whole; false when it was dropped (kDrop, no room) or the descriptor failed.
  bool Append(std::string_view text);
  // Writes while poll() says the descriptor takes more, a few pieces at most, never waiting.
  void WriteSome();

  std::size_t Pending() const { return buffer_.size() - head_; }
  bool Empty() const { return Pending() == 0; }
  bool Full() const { return Pending() >= bound_; }
  bool Failed() const { return error_ != 0; }
  int Error() const { return error_; }  // errno of the write that failed, or 0
  std::uint64_t DroppedTexts() const { return droppedTexts_; }

  // Called once, when a write fails (EPIPE: the reader has gone); the backlog is let go.
  void OnFailure(std::function<void(int error)> handler) { onFailure_ = std::move(handler); }

  // Pieces one WriteSome writes at most before the loop looks at its other descriptors.
  static constexpr int kPiecesPerRound = 16;

 private:
  void Fail(int error);
  void NoteDropped();

  int fd_;
  std::size_t bound_;
  AtBound atBound_;
  DropNote dropNote_;
  std::string buffer_;
  std::size_t head_ = 0;  // bytes of buffer_ already written
  int error_ = 0;
  std::uint64_t droppedTexts_ = 0;
  std::uint64_t droppedBytes_ = 0;
  std::uint64_t notedTexts_ = 0;  // dropped texts a note has been queued for
  std::uint64_t notedBytes_ = 0;
  std::function<void(int)> onFailure_;
};

}  // namespace cli

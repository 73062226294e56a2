// Silence framing's bursts into lines: a burst ends wherever the line went quiet, so the piece
// after its last line end waits for the next burst.
#pragma once

#include <values/unread.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace values::detail {

// The first CR or LF in `text`, or npos. (A loop of compares: string_view::find_first_of
// calls memchr once per character, which cost most of a line's reading.)
inline std::size_t FindLineEnd(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') return i;
  }
  return std::string_view::npos;
}

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxLength) : maxLength_(maxLength) {}

  // Calls `line(text)` for each line the burst ends (possibly empty), in order. A line longer
  // than the limit is counted as kLongLine, once, and skipped up to its end.
  template <typename LineFn>
  void Feed(std::string_view burst, Counts& counts, LineFn&& line) {
    while (!burst.empty()) {
      const std::size_t end = FindLineEnd(burst);
      const std::string_view piece = burst.substr(0, end);
      if (end == std::string_view::npos) {
        Hold(piece, counts);
        return;
      }
      if (skipping_) {
        skipping_ = false;
      } else if (held_.empty()) {
        if (Fits(0, piece, counts)) line(piece);
      } else if (Fits(held_.size(), piece, counts)) {
        held_.append(piece);
        line(std::string_view(held_));
        held_.clear();
      } else {
        held_.clear();
      }
      burst.remove_prefix(end + 1);
    }
  }

  // Forgets what is held; true when a piece was held (a line that never ended).
  bool Flush();

 private:
  bool Fits(std::size_t held, std::string_view piece, Counts& counts) const {
    if (held + piece.size() <= maxLength_) return true;
    counts.Add(Unread::kLongLine);
    return false;
  }
  void Hold(std::string_view piece, Counts& counts);

  std::size_t maxLength_;
  std::string held_;
  bool skipping_ = false;  // inside a line already counted as too long
};

}  // namespace values::detail

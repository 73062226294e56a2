/*
 * Keeps the unfinished end of a burst for the next one, or drops it and starts skipping once it
 * grows too long.
 */
#include "line_splitter.h"

namespace values::detail {

void LineSplitter::Hold(std::string_view piece, Counts& counts) {
  if (skipping_) return;
  if (!Fits(held_.size(), piece, counts)) {
    held_.clear();
    skipping_ = true;
    return;
  }
  held_.append(piece);
}

bool LineSplitter::Flush() {
  const bool held = !held_.empty();
  held_.clear();
  skipping_ = false;
  return held;
}

}  // namespace values::detail

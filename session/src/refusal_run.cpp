#include <session/refusal_run.h>

#include <algorithm>

namespace session {

bool RefusalRun::Refused(std::size_t size) {
  const bool begins = smallestRefused_ == 0;
  size = std::max<std::size_t>(size, 1);  // an empty piece still counts as a refusal
  smallestRefused_ = begins ? size : std::min(smallestRefused_, size);
  takenSince_ = 0;
  return begins;
}

bool RefusalRun::Taken(std::size_t size) {
  if (smallestRefused_ == 0) return false;
  if ((takenSince_ += size) < smallestRefused_) return false;
  Reset();
  return true;
}

}  // namespace session

/*
 * Turns event kinds into the format's names and back through one table.
 */
#include <recording/capture.h>

#include <cstring>
#include <iterator>

namespace recording {
namespace {

// Indexed by EventKind's value, so the order must match the enumerators: kClosed is 5, and
// kNames[5] is "closed".
constexpr const char* kNames[] = {"opened",      "refused", "hang_up",    "reconnecting",
                                  "reconnected", "closed",  "line_error", "modem_lines"};

}  // namespace

const char* EventKindName(EventKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kNames) ? kNames[index] : nullptr;
}

bool EventKindFromName(const std::string& name, EventKind* kind) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (name == kNames[i]) {
      *kind = static_cast<EventKind>(i);
      return true;
    }
  }
  return false;
}

}  // namespace recording

/*
 * Chooses the name and the delays used to reopen a port after a hang-up.
 */
#include "reconnect.h"

#include <platform/port_discovery.h>

#include <algorithm>

#include "shown_text.h"

namespace cli {

std::string ReopenNameFor(const std::string& port) {
  std::string stable = platform::StableNameFor(port);
  return stable.empty() ? port : stable;
}

std::string ReopenRefusal(const std::string& port) {
  // Searching from position 0 only makes this a prefix test.
  if (port.rfind("/dev/pts/", 0) == 0)
    return ShownName(port) +
           " is a pseudo-terminal by number, which the kernel gives to the next one "
           "opened after a hang-up; name it by a link that follows it (e.g. socat's "
           "link=)";
  return "";
}

std::chrono::milliseconds Backoff::HungUp(Clock::time_point when) {
  if (when - connectedAt_ >= kSettled) next_ = kFirst;
  return Next();
}

std::chrono::milliseconds Backoff::Next() {
  // Copied before doubling, giving 100, 200, 400, 800, 1600, 3200, then 5000, since 6400 exceeds
  // kMax.
  auto delay = next_;
  next_ = std::min(next_ * 2, kMax);
  return delay;
}

}  // namespace cli

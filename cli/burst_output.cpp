#include "burst_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "shown_text.h"

namespace cli {

WriteOutcome WriteAll(int fd, const std::string& bytes, const std::vector<int>& stopFds) {
  std::vector<pollfd> p;
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t chunk = bytes.size() - done;
    if (!stopFds.empty()) {
      // Wait for room, or for a stop: a reader that stalls (a paused pager) must not keep
      // Ctrl-C from ending the program. Once there is room, a pipe takes PIPE_BUF bytes at
      // once, so a write of that much does not block again.
      p.assign(1, {fd, POLLOUT, 0});
      for (int stop : stopFds) p.push_back({stop, POLLIN, 0});
      if (poll(p.data(), p.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return WriteOutcome::kFailed;
      }
      for (std::size_t i = 1; i < p.size(); ++i)
        if (p[i].revents & POLLIN) return WriteOutcome::kStopped;
      chunk = std::min<std::size_t>(chunk, PIPE_BUF);
    }
    ssize_t n = write(fd, bytes.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // an output someone left non-blocking
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n < 0) return WriteOutcome::kFailed;
    done += static_cast<std::size_t>(n);
  }
  return WriteOutcome::kDone;
}

BurstOutput::BurstOutput(int fd, views::View view, bool timestamps, int stopFd)
    : fd_(fd),
      view_(view),
      timestamps_(timestamps),
      terminal_(isatty(fd) == 1 && view != views::View::kHex) {
  if (stopFd >= 0) stopFds_.push_back(stopFd);
}

bool BurstOutput::Write(const std::uint8_t* bytes, std::size_t count, std::string_view mark) {
  if (failed_) return false;
  // In the text view a line end closing the burst is the end of its line, not an empty line
  // after it (instruments end their replies in CR LF). The other views show it by name.
  if (view_ == views::View::kText && count > 0) {
    if (bytes[count - 1] == '\n') {
      --count;
      if (count > 0 && bytes[count - 1] == '\r') --count;
    } else if (bytes[count - 1] == '\r') {
      --count;
    }
  }
  std::vector<std::uint8_t> safe;
  if (terminal_) {
    safe = TerminalSafeBytes(bytes, count);
    bytes = safe.data();
    count = safe.size();
  }
  std::string line;
  if (timestamps_) {
    const views::Arrival now{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    line = views::StampedBurstText(view_, bytes, count, now, previous_ ? &*previous_ : nullptr);
    previous_ = now;
  } else {
    line = views::BurstText(view_, bytes, count);
  }
  if (!mark.empty()) {
    line += "  [";
    line += mark;
    line += ']';
  }
  line.push_back('\n');
  // A stop ends the run next: the rest of this line is not owed to anyone.
  failed_ = WriteAll(fd_, line, stopFds_) == WriteOutcome::kFailed;
  return !failed_;
}

}  // namespace cli

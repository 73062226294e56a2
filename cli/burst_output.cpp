#include "burst_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shown_text.h"

namespace cli {

WriteOutcome WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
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

BurstOutput::BurstOutput(PacedWriter& writer, views::View view, bool timestamps)
    : writer_(writer),
      view_(view),
      timestamps_(timestamps),
      terminal_(isatty(writer.Fd()) == 1 && view != views::View::kHex) {}

bool BurstOutput::Write(const std::uint8_t* bytes, std::size_t count, std::string_view mark) {
  if (writer_.Failed()) return false;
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
  writer_.Append(line);
  writer_.WriteSome();
  return !writer_.Failed();
}

}  // namespace cli

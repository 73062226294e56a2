// Standard output of the console program: one line per received burst, in the chosen view,
// optionally time-stamped, written out at once (a reader at the other end of a pipe sees
// each burst as it comes). On a terminal, the text and control views show every control byte
// by name, so what a device sends cannot drive the terminal; a pipe or a file gets the view of
// the bytes as they are.
#pragma once

#include <views/byte_views.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class BurstOutput {
 public:
  // `stopFd` (or -1): readable when the program is to stop, so a write blocked on a stalled
  // reader gives up.
  BurstOutput(int fd, views::View view, bool timestamps, int stopFd = -1);

  // Another descriptor that stops a blocked write when readable (the end of a run's limit).
  void AddStopFd(int fd) { stopFds_.push_back(fd); }

  // Writes the burst's line (in the text view, a CR LF, LF or CR that ends the burst ends the
  // line). A `mark` (a frame's verdict: "bad check") ends its last line as "  [mark]", in
  // every view. False when the output failed (errno tells why); nothing more is
  // written after that.
  bool Write(const std::uint8_t* bytes, std::size_t count, std::string_view mark = {});

 private:
  int fd_;
  std::vector<int> stopFds_;
  views::View view_;
  bool timestamps_;
  bool terminal_;
  std::optional<views::Arrival> previous_;
  bool failed_ = false;
};

enum class WriteOutcome { kDone, kFailed, kStopped };

// Writes every byte (short writes and interruptions continue), unless one of `stopFds`
// becomes readable first; kFailed on an error (errno tells why).
WriteOutcome WriteAll(int fd, const std::string& bytes, const std::vector<int>& stopFds = {});

}  // namespace cli

// Standard output of the console program: one line per received burst, in the chosen view,
// optionally time-stamped, written out at once (a reader at the other end of a pipe sees
// each burst as it comes).
#pragma once

#include <views/byte_views.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

class BurstOutput {
 public:
  // `stopFd` (or -1): readable when the program is to stop, so a write blocked on a stalled
  // reader gives up.
  BurstOutput(int fd, views::View view, bool timestamps, int stopFd = -1)
      : fd_(fd), stopFd_(stopFd), view_(view), timestamps_(timestamps) {}

  // Writes the burst's line (in the text view, a CR LF, LF or CR that ends the burst ends the
  // line). False when the output failed (errno tells why); nothing more is
  // written after that.
  bool Write(const std::uint8_t* bytes, std::size_t count);

 private:
  int fd_;
  int stopFd_;
  views::View view_;
  bool timestamps_;
  std::optional<views::Arrival> previous_;
  bool failed_ = false;
};

enum class WriteOutcome { kDone, kFailed, kStopped };

// Writes every byte (short writes and interruptions continue), unless `stopFd` (when not -1)
// becomes readable first; kFailed on an error (errno tells why).
WriteOutcome WriteAll(int fd, const std::string& bytes, int stopFd = -1);

}  // namespace cli

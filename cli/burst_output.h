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
  BurstOutput(int fd, views::View view, bool timestamps)
      : fd_(fd), view_(view), timestamps_(timestamps) {}

  // Writes the burst's line (in the text view, a CR LF, LF or CR that ends the burst ends the
  // line). False when the output failed (errno tells why); nothing more is
  // written after that.
  bool Write(const std::uint8_t* bytes, std::size_t count);

 private:
  int fd_;
  views::View view_;
  bool timestamps_;
  std::optional<views::Arrival> previous_;
  bool failed_ = false;
};

// Writes every byte (short writes and interruptions continue); false on an error.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace cli

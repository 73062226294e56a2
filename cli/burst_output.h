// Standard output of the console program: one line per received burst, in the chosen view,
// optionally time-stamped, handed to a paced writer that writes it out as soon as the
// descriptor takes it (a reader at the other end of a pipe sees each burst as it comes, and a
// reader that stalls holds up nothing). On a terminal, the text and control views show every
// control byte by name, so what a device sends cannot drive the terminal; a pipe or a file gets the
// view of the bytes as they are.
#pragma once

#include <views/byte_views.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paced_writer.h"

namespace cli {

class BurstOutput {
 public:
  BurstOutput(PacedWriter& writer, views::View view, bool timestamps);

  // Queues the burst's line (in the text view, a CR LF, LF or CR that ends the burst ends the
  // line) and writes what the descriptor takes now. A `mark` (a frame's verdict: "bad check")
  // ends its last line as "  [mark]", in every view. False when the output has failed (the
  // writer's Error tells why); nothing more is written after that.
  bool Write(const std::uint8_t* bytes, std::size_t count, std::string_view mark = {});

 private:
  PacedWriter& writer_;
  views::View view_;
  bool timestamps_;
  bool terminal_;
  std::optional<views::Arrival> previous_;
};

enum class WriteOutcome { kDone, kFailed };

// Writes every byte, waiting as long as it takes (short writes and interruptions continue):
// for what is printed before any session runs (--help, --list). kFailed on an error (errno
// tells why).
WriteOutcome WriteAll(int fd, const std::string& bytes);

}  // namespace cli

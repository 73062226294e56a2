// How the window's framing choice sets the component's burst gap and the framer, and how a
// marked frame is named on the display.
//
// Thread rules: pure; any thread.
#pragma once

#include <comm/SerialLine.h>
#include <frames/framer.h>

#include <cstdint>
#include <string_view>

namespace frame_options {

// What the line runs at, as far as the framer needs it: the settings in use (read back where
// the line could be asked) and the component's read interval.
struct LineFacts {
  TLineSettings line{true, 9600, 8, pNone, sb1_0};
  std::uint32_t readIntervalMs = 250;
};

// The component's read interval for `mode`, by the line session's rule (session/framing.h).
std::uint32_t ReadIntervalFor(frames::Mode mode);

// The framer for `mode` on the line `line`, by the line session's rule (session/framing.h).
frames::Options For(frames::Mode mode, frames::LineEnd lineEnd, const LineFacts& line);

// The mark a frame with `verdict` carries after its text ("  [cortado]"), "" for none.
std::string_view MarkOf(frames::Verdict verdict);

}  // namespace frame_options

// How the window's framing choice sets the component's burst gap and the framer, and how a
// marked frame is named on the display.
//
// Thread rules: pure; any thread.
#pragma once

#include <frames/framer.h>

#include <cstdint>
#include <string_view>

namespace frame_options {

// What the line runs at, as far as the framer needs it.
struct LineFacts {
  unsigned bitsPerSecond = 9600;
  unsigned dataBits = 8;
  bool parity = false;
  unsigned stopBitsTimesTwo = 2;  // 2, 3 or 4 half stop bits
  std::uint32_t readIntervalMs = 250;
};

// The component's read interval for `mode`: 1 ms for Modbus (its frames are told apart by
// 3.5 character times, so bytes must reach the framer as they come), else its own 250 ms.
std::uint32_t ReadIntervalFor(frames::Mode mode);

// The framer for `mode` on the line `line`. Deliveries come a read interval after their last
// byte, so every hold starts with that interval: a partial line or bytes outside STX frames
// wait twice the interval, a started STX frame the interval plus 2 s, a Modbus frame the
// interval plus 3.5 character times.
frames::Options For(frames::Mode mode, frames::LineEnd lineEnd, const LineFacts& line);

// The mark a frame with `verdict` carries after its text ("  [cortado]"), "" for none.
std::string_view MarkOf(frames::Verdict verdict);

}  // namespace frame_options

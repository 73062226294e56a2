// How received bytes are cut into frames, and how that choice sets the component's burst gap
// (its read interval) and the framer's holds on a given line.
//
// Thread rules: pure; any thread.
#pragma once

#include <comm/SerialLine.h>
#include <frames/framer.h>

#include <cstdint>
#include <optional>

namespace session {

struct Framing {
  frames::Mode mode = frames::Mode::kSilence;  // kSilence: bursts only, no frames
  frames::LineEnd lineEnd = frames::LineEnd::kCrLf;
  bool blockCheck = false;  // kStx: a block check byte follows ETX
  // The burst gap asked for, in ms; else the mode's own (see ReadIntervalFor).
  std::optional<std::uint32_t> readIntervalMs;

  bool operator==(const Framing&) const = default;
};

// The component's read interval for `framing`: the one asked for, else 1 ms for Modbus (its
// frames are told apart by 3.5 character times, so bytes must reach the framer as they come),
// else the component's own 250 ms.
std::uint32_t ReadIntervalFor(const Framing& framing);

// The framer for `framing` on a line that runs at `line` and reads with `readIntervalMs`.
// Deliveries come a read interval after their last byte, so every hold starts with that
// interval: a partial line or bytes outside STX frames wait twice the interval, a started STX
// frame the interval plus 2 s, a Modbus frame the interval plus 3.5 character times; the
// framer knows the interval, so a pause ends at the first byte after it, not at the end of
// the read that holds that byte.
frames::Options FramerOptionsFor(const Framing& framing, const TLineSettings& line,
                                 std::uint32_t readIntervalMs);

}  // namespace session

// How the console program's options set the component's burst gap and the framer.
#pragma once

#include <comm/SerialLine.h>
#include <frames/framer.h>

#include <cstdint>

#include "options.h"

namespace cli {

// The component's read interval: --gap, else 1 ms for Modbus (its frames are told apart by
// 3.5 character times, so bytes must reach the framer as they come), else the component's
// own 250 ms.
std::uint32_t ReadIntervalFor(const Options& options);

// The framer for the line `line` is set to. A frame's silence is measured from deliveries
// that come a read interval after their last byte, so every hold starts with that interval:
// a partial line or bytes outside STX frames wait twice the read interval, a started STX
// frame the interval plus 2 s, a Modbus frame the interval plus 3.5 character times.
frames::Options FramerOptionsFor(const Options& options, const TSerialLine& line);

}  // namespace cli

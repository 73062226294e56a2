// How the console program's options set the component's burst gap and the framing; the framer
// itself is the line session's, built from the settings the line runs at (session/framing.h).
#pragma once

#include <session/framing.h>

#include <cstdint>

#include "options.h"

namespace cli {

// --frame, --line-end and --gap as the session takes them.
session::Framing FramingFor(const Options& options);

// The component's read interval: --gap, else 1 ms for Modbus (its frames are told apart by
// 3.5 character times, so bytes must reach the framer as they come), else the component's
// own 250 ms.
std::uint32_t ReadIntervalFor(const Options& options);

}  // namespace cli

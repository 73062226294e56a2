// The control lines a session drives (DTR, RTS, break) and why a request of them was refused,
// as facts: the component's error code sorted into what a front end says.
//
// Thread rules: pure; any thread.
#pragma once

#include <platform/winapi.h>

#include <cstdint>
#include <string_view>

namespace session {

enum class ControlLine : std::uint8_t { kDtr, kRts, kBreak };

enum class ControlRefusal : std::uint8_t {
  kNone,
  kNotOpen,       // no port is open
  kNotSupported,  // the device has no such line, or cannot set it so (ERROR_NOT_SUPPORTED)
  kUnanswered,    // a device server left the request unanswered (ERROR_TIMEOUT)
  kFailed,        // any other error (its code beside it)
};

// "DTR", "RTS", "break": for logs and test messages.
std::string_view ControlLineName(ControlLine line);

// The refusal an error code of the component's control operations means (0: kNone).
ControlRefusal ControlRefusalOf(DWORD error);

}  // namespace session

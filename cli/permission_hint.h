// What to tell a user whom the system refused a port: on Linux, serial devices belong to a group
// (dialout on Debian) whose members may open them without root.
#pragma once

#include <string>

namespace cli {

// The advice line for a port refused for permission: names the group that owns the device
// file `portName` (a path), else "dialout", which owns the serial ports on Debian (COMn
// names /dev/ttyS ports, which belong to it too).
std::string PermissionHint(const std::string& portName);
// The same line for a known group name (for tests and for callers that have it).
std::string PermissionHintForGroup(const std::string& group);

}  // namespace cli

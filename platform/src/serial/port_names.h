// Windows port names to Linux device paths. Pure.
#pragma once

#include <string>

namespace platform::serial {

// "COMn" and "\\.\COMn" (n >= 1, any letter case) name /dev/ttyS(n-1); any other name is a
// path and comes back unchanged.
std::string DevicePathForName(const std::string& name);

}  // namespace platform::serial

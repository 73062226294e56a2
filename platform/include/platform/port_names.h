// Windows port names to Linux device paths, and which names open a file at all: what
// CreateFileA opens for a name, for callers that look at that file themselves. Pure.
#pragma once

#include <string>

namespace platform::serial {

// "COMn" and "\\.\COMn" (n >= 1, any letter case) name /dev/ttyS(n-1); any other name is a
// path and comes back unchanged.
std::string DevicePathForName(const std::string& name);

// The file a port name opens: DevicePathForName's path, or "" for a URL name (loop://,
// socket://HOST:PORT, rfc2217://HOST:PORT), which opens none.
std::string FilePathForName(const std::string& name);

}  // namespace platform::serial

// How CreateFileA finds simulated devices (platform/sim_device.h) by name.
#pragma once

#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace platform::serial {

// The port for a registered simulated device, or nullptr with *found false when no device has
// that name, or nullptr with *found true and the last error set when it cannot be opened
// (ERROR_SHARING_VIOLATION while it is open, ERROR_FILE_NOT_FOUND after it hung up).
std::shared_ptr<SerialPort> OpenSimDevice(const std::string& name, bool* found);

}  // namespace platform::serial

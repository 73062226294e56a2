// How a newly opened tty finds the test's stand-in for a UART's modem lines
// (platform/testing.h ModemLineStandIn).
#pragma once

#include <memory>

#include "serial/tty_modem.h"

namespace platform::serial::tty {

// The stand-in installed now, or nullptr.
std::shared_ptr<ModemIo> InstalledModemStandIn();

}  // namespace platform::serial::tty

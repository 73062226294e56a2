// CreateFileA's road for device names in URL form (url_name.h).
#pragma once

#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace platform::serial::net {

// The port for a URL name, or nullptr with the last error set (see url_name.h, tcp_connect.h
// and rfc2217_backend.h for the codes). Bounded in time: it never waits longer than the
// connect and negotiation time-outs together.
std::shared_ptr<SerialPort> OpenUrlPort(const std::string& name);

}  // namespace platform::serial::net

// --list: the serial ports discovery finds, one a line.
#pragma once

#include <platform/port_discovery.h>

#include <string>
#include <vector>

namespace cli {

// "NAME<TAB>DEVICE<TAB>DRIVER<TAB>DESCRIPTION" per port, the name first so a script can take
// the first field; the description (vendor:product, manufacturer, product, serial number) is
// what the device says about itself and may be empty.
std::string PortListText(const std::vector<platform::SerialPortInfo>& ports);

}  // namespace cli

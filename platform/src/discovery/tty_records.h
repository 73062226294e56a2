// The two halves of port discovery: a reader that turns the device database's tty devices into
// plain records, and the listing rules over those records (which ttys are serial ports, what
// each is called, in what order). The rules never touch the machine, so tests give them
// records of devices this machine does not have.
//
// Thread rules: any thread; nothing here keeps state between calls.
#pragma once

#include <platform/port_discovery.h>

#include <optional>
#include <string>
#include <vector>

struct udev;

namespace platform::discovery {

// Where udev keeps the links that name a serial device by what it is (vendor, product,
// serial number), so the name survives replugging into another socket.
inline constexpr const char* kByIdDirectory = "/dev/serial/by-id";

// One tty device as the database describes it.
struct TtyRecord {
  std::string sysName;  // e.g. "ttyUSB0"
  // devicePath, driver and the USB fields are filled in; name is the rules' to choose.
  SerialPortInfo port;
  bool nodePresent = false;  // the device node exists (sysfs may know ttys /dev lacks)
  // A device stands behind the tty (USB interface, PNP/ACPI or platform port). Virtual
  // consoles, /dev/tty, /dev/console, /dev/ptmx and legacy BSD pseudo-terminals have none;
  // Unix98 pseudo-terminals are not tty devices of the database at all.
  bool hasDevice = false;
  // Serial-core ports only: the tty's "type" attribute, the UART the driver found. 0
  // (PORT_UNKNOWN) is an 8250 slot the driver registers whether or not a UART answers there.
  std::optional<int> uartType;
  std::vector<std::string> stableLinks;  // by-id links to the node, any order
};

// The listing rules: ports kept, named (the smallest by-id link where there is one, else the
// node) and sorted (by-id names first, then the rest; digit runs compare as numbers, so
// ttyS2 comes before ttyS10).
std::vector<SerialPortInfo> ListFromRecords(std::vector<TtyRecord> records);

// Every tty device of the database, with the by-id links found in `byIdDirectory` merged into
// those udev reports. Empty for a null context or a database that cannot be walked.
std::vector<TtyRecord> ReadTtyRecords(struct udev* udev,
                                      const std::string& byIdDirectory = kByIdDirectory);

// The links in `byIdDirectory` that resolve to the same node as `path`, sorted; empty when
// `path` resolves to nothing.
std::vector<std::string> StableLinksIn(const std::string& byIdDirectory, const std::string& path);

// Orders port names as people count: "ttyS2" < "ttyS10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace platform::discovery

// The serial ports this machine really has, from the system's device database.
//
// Thread rules: any thread; each call reads the database afresh (nothing is cached), so a call
// costs a walk of the tty devices: call it when a list is wanted, not in a loop.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct SerialPortInfo {
  // What to open: the /dev/serial/by-id link where the device has one (it survives
  // replugging), else the device node itself.
  std::string name;
  std::string devicePath;  // the device node, e.g. /dev/ttyUSB0
  std::string driver;      // kernel driver, e.g. "ftdi_sio", "cdc_acm", "serial8250"
  // USB devices only, empty otherwise or where the device does not say.
  std::string vendorId;   // four hex digits
  std::string productId;  // four hex digits
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
};

// Real serial ports, sorted by name: by-id names first where they exist, then other ttys that
// have hardware behind them. Pseudo-terminals, virtual consoles and 8250 ports with no UART
// are left out. Empty (never an error) when the database cannot be read.
std::vector<SerialPortInfo> ListSerialPorts();

// The by-id name of the device `path` opens (symbolic links followed), or "" when it has none
// or `path` opens no device.
std::string StableNameFor(const std::string& path);

}  // namespace platform

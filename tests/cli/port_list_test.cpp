// --list's text: one line of four fields per port, whatever a device says about itself.
#include "port_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(PortListText, DeviceStringsCannotSplitALineOrDriveTheTerminal) {
  platform::SerialPortInfo port;
  port.name = "/dev/serial/by-id/usb-X";
  port.devicePath = "/dev/ttyUSB0";
  port.driver = "ftdi_sio";
  port.vendorId = "0403";
  port.productId = "6001";
  port.manufacturer = "Maker\tInc";
  port.product = "Scale\x1b[2J\x07\r\nFake\x7f";
  port.serialNumber = "A1";
  const std::string text = cli::PortListText({port, port});

  // The same port goes in twice, so two line ends are due; the line feed inside the product would
  // make four.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // Four fields need three tabs, so two ports give 6; the manufacturer's own tab, if kept, would
  // make 8.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 6);
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F;
  })) << text;
  // Each control byte turns into one space: three before "Fake" for \x07, \r and \n, and two after
  // it, for \x7f and the separator.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "/dev/serial/by-id/usb-X\t/dev/ttyUSB0\tftdi_sio\t"
            "0403:6001 Maker Inc Scale [2J   Fake  serial A1");
}

}  // namespace

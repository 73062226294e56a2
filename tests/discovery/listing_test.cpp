// The listing rules over fixed device records: which ttys are offered, under what name, in
// what order, with what they say about themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "discovery/tty_records.h"

namespace {

using platform::SerialPortInfo;
using platform::discovery::ListFromRecords;
using platform::discovery::NaturalLess;
using platform::discovery::TtyRecord;
using ::testing::ElementsAre;

// Sets both things a port needs to be offered: a node under /dev and a device behind it. The UART
// type stays unset, which does not count as type 0.
TtyRecord Hardware(const std::string& sysName, const std::string& driver) {
  TtyRecord r;
  r.sysName = sysName;
  r.port.devicePath = "/dev/" + sysName;
  r.port.driver = driver;
  r.nodePresent = true;
  r.hasDevice = true;
  return r;
}

// Differs from Hardware in that hasDevice keeps its default, and that alone keeps the record out
// of the list.
TtyRecord Virtual(const std::string& sysName) {
  TtyRecord r;
  r.sysName = sysName;
  r.port.devicePath = "/dev/" + sysName;
  r.nodePresent = true;
  return r;
}

// A type of 0 marks an 8250 slot with no UART, which is left out although its node and device are
// there; the tests use 4 for a slot that has one.
TtyRecord Uart(const std::string& sysName, int type) {
  TtyRecord r = Hardware(sysName, "serial8250");
  r.uartType = type;
  return r;
}

// The single link becomes the name the port is offered under, while devicePath stays /dev/ttyUSB0.
TtyRecord Ftdi() {
  TtyRecord r = Hardware("ttyUSB0", "ftdi_sio");
  r.port.vendorId = "0403";
  r.port.productId = "6001";
  r.port.manufacturer = "FTDI";
  r.port.product = "FT232R USB UART";
  r.port.serialNumber = "A50285BI";
  r.stableLinks = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
  return r;
}

// What a machine with a bit of everything reports, in the database's own order.
std::vector<TtyRecord> AMachine() {
  TtyRecord acm = Hardware("ttyACM0", "cdc_acm");
  acm.port.vendorId = "2341";
  acm.port.productId = "0043";
  // Two links to one node: the smaller name is offered, and the port only once.
  acm.stableLinks = {"/dev/serial/by-id/usb-Arduino_Uno_7543-if00",
                     "/dev/serial/by-id/usb-Arduino_Uno_7543-if00-alt"};
  TtyRecord unplugged = Hardware("ttyUSB1", "pl2303");
  unplugged.nodePresent = false;  // gone from /dev while sysfs still lists it
  // Fourteen records, of which six are offered. ttyS10 stands before ttyS0 and ttyS2 so that a
  // list left in this order fails, and so does one sorted as plain text, which would put ttyS10
  // ahead of ttyS2.
  return {Virtual("console"),
          Virtual("tty"),
          Virtual("tty1"),
          Virtual("ptmx"),
          Virtual("ttyp0"),
          Uart("ttyS10", 4),
          Uart("ttyS0", 4),
          Uart("ttyS1", 0),
          Uart("ttyS2", 4),
          Uart("ttyS3", 0),
          Ftdi(),
          acm,
          unplugged,
          Hardware("ttyAMA0", "uart-pl011")};
}

// The name is the by-id link where a port has one, and its device path otherwise.
std::vector<std::string> Names(const std::vector<SerialPortInfo>& ports) {
  std::vector<std::string> names;
  for (const SerialPortInfo& p : ports) names.push_back(p.name);
  return names;
}

TEST(PortListing, OffersRealPortsByIdFirstThenInCountingOrder) {
  // Left out: consoles, /dev/tty, ptmx, the legacy pseudo-terminal, the 8250 slots with no
  // UART (type 0) and the port whose node is gone.
  EXPECT_THAT(Names(ListFromRecords(AMachine())),
              ElementsAre("/dev/serial/by-id/usb-Arduino_Uno_7543-if00",
                          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                          "/dev/ttyAMA0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10"));
}

TEST(PortListing, OrderDoesNotDependOnTheDatabasesOrder) {
  std::vector<std::string> expected = Names(ListFromRecords(AMachine()));
  // A fixed seed, so a failing round comes up again on the next run with the same standard
  // library.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<TtyRecord> shuffled = AMachine();
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    EXPECT_EQ(Names(ListFromRecords(shuffled)), expected) << "round " << round;
  }
}

TEST(PortListing, KeepsWhatTheDeviceSaysAboutItself) {
  // The USB record has a by-id link and so comes first, which the indexes below rely on.
  std::vector<SerialPortInfo> ports = ListFromRecords({Ftdi(), Uart("ttyS0", 4)});
  ASSERT_EQ(ports.size(), 2u);
  const SerialPortInfo& usb = ports[0];
  EXPECT_EQ(usb.name, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(usb.devicePath, "/dev/ttyUSB0");
  EXPECT_EQ(usb.driver, "ftdi_sio");
  EXPECT_EQ(usb.vendorId, "0403");
  EXPECT_EQ(usb.productId, "6001");
  EXPECT_EQ(usb.manufacturer, "FTDI");
  EXPECT_EQ(usb.product, "FT232R USB UART");
  EXPECT_EQ(usb.serialNumber, "A50285BI");

  const SerialPortInfo& uart = ports[1];
  EXPECT_EQ(uart.name, "/dev/ttyS0");
  EXPECT_EQ(uart.devicePath, "/dev/ttyS0");
  EXPECT_EQ(uart.driver, "serial8250");
  // The joined string is empty only if each of the five fields is.
  EXPECT_EQ(uart.vendorId + uart.productId + uart.manufacturer + uart.product + uart.serialNumber,
            "");
}

TEST(PortListing, ADeviceThatSaysLittleIsStillOffered) {
  TtyRecord bare = Hardware("ttyUSB3", "");  // no driver bound, no strings, no by-id link
  bare.port.vendorId = "067b";
  // No type at all differs from type 0: this port is offered, whereas Uart("ttyS1", 0) is not.
  TtyRecord noType = Hardware("ttyS4", "serial");  // a serial-core port without "type"
  std::vector<SerialPortInfo> ports = ListFromRecords({bare, noType});
  EXPECT_THAT(Names(ports), ElementsAre("/dev/ttyS4", "/dev/ttyUSB3"));
  // Index 1 is the bare record, because ttyS4 sorts before ttyUSB3. Fields the device did not give
  // come out as empty strings, not as a reason to drop the port.
  EXPECT_EQ(ports[1].vendorId, "067b");
  EXPECT_EQ(ports[1].productId, "");
  EXPECT_EQ(ports[1].driver, "");
}

TEST(PortListing, NothingToOfferIsAnEmptyList) {
  EXPECT_TRUE(ListFromRecords({}).empty());
  EXPECT_TRUE(ListFromRecords({Virtual("tty0"), Uart("ttyS1", 0)}).empty());
}

TEST(PortListing, NamesCompareAsPeopleCount) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Runs of digits compare by value, so 2 comes before 10. Where the values are equal, as in 01
  // and 1, the order must still tell the two apart in one direction only, or a sort could place
  // them either way. The numbers of the last pair do not fit in 64 bits, so comparing them through
  // an integer type would overflow.
  for (const Case& c :
       std::vector<Case>{{"ttyS2", "ttyS10", true},
                         {"ttyS10", "ttyS2", false},
                         {"ttyS1", "ttyS1", false},
                         {"ttyS01", "ttyS1", true},  // a strict order still
                         {"ttyS1", "ttyS01", false},
                         {"ttyS", "ttyS0", true},
                         {"ttyACM9", "ttyS0", true},
                         {"ttyUSB0", "ttyUSB0x", true},
                         {"ttyS99999999999999999999", "ttyS100000000000000000000", true}}) {
    EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

}  // namespace

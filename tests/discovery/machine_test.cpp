// Discovery on this machine: the real device database, a real pseudo-terminal, real links.
#include <gtest/gtest.h>
#include <libudev.h>
#include <platform/winapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "discovery/tty_records.h"
#include "support/files.h"
#include "support/pty_pair.h"

namespace {

using platform::ListSerialPorts;
using platform::SerialPortInfo;
using platform::StableNameFor;
using platform::discovery::ListFromRecords;
using platform::discovery::ReadTtyRecords;
using platform::discovery::StableLinksIn;
using platform::discovery::TtyRecord;

// stat follows links, so a by-id name passes when the node it leads to is a character device. A
// missing path or a dangling link gives false.
bool IsCharDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Gives back the reference that udev_new returned. unique_ptr does not call it for a null pointer,
// so a failed udev_new needs no care here.
struct UdevDeleter {
  void operator()(struct udev* u) const { udev_unref(u); }
};

TEST(MachinePorts, APseudoTerminalIsNotAmongTheListedPorts) {
  // Lives to the end of the test, so the pseudo-terminal exists while the ports are listed.
  test::PtyPair pty;
  ASSERT_FALSE(pty.SlavePath().empty());
  for (const SerialPortInfo& p : ListSerialPorts()) {
    EXPECT_NE(p.devicePath, pty.SlavePath());
    // rfind with position 0 looks only at the start of the string and gives 0 just when the path
    // begins with /dev/pts/.
    EXPECT_NE(p.devicePath.rfind("/dev/pts/", 0), 0u) << p.devicePath;
  }
}

// Each listed port opens as a port does, through the platform's own CreateFileA. One that
// another program holds, or that this user may not open, is there all the same: it is named,
// not failed; any other refusal means the listing offered what cannot be opened.
TEST(MachinePorts, EveryListedPortOpens) {
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  if (ports.empty()) GTEST_SKIP() << "this machine lists no serial ports: nothing to open";
  std::vector<std::string> busyOrDenied;
  for (const SerialPortInfo& p : ports) {
    EXPECT_TRUE(IsCharDevice(p.name)) << p.name;
    EXPECT_TRUE(IsCharDevice(p.devicePath)) << p.devicePath;
    // Opened by its listed name and not by devicePath, so a by-id link has to work as a port name
    // too.
    HANDLE port = CreateFileA(p.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetFileType(port), static_cast<DWORD>(FILE_TYPE_CHAR)) << p.name;
      CloseHandle(port);
      std::printf("opened: %s (%s)\n", p.name.c_str(), p.driver.c_str());
      continue;
    }
    // Read before anything else is called, since a later call may change the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      busyOrDenied.push_back(p.name + (error == ERROR_SHARING_VIOLATION ? " (busy)" : " (denied)"));
      continue;
    }
    ADD_FAILURE() << p.name << " (" << p.devicePath << ", driver " << p.driver
                  << ") is listed but does not open: error " << error;
  }
  for (const std::string& name : busyOrDenied) std::printf("not opened: %s\n", name.c_str());
  // A port refused for another reason is in neither group, so the counts then differ and the skip
  // does not follow a failure. An empty list has already left the test above.
  if (busyOrDenied.size() == ports.size()) {
    GTEST_SKIP() << "every listed port is busy or denied here: none could be opened";
  }
}

TEST(MachinePorts, VirtualTtysHaveNoDeviceBehindThem) {
  std::unique_ptr<struct udev, UdevDeleter> udev(udev_new());
  ASSERT_NE(udev, nullptr);
  // These are the records before the listing rules, which is why the virtual ttys are still among
  // them.
  std::vector<TtyRecord> records = ReadTtyRecords(udev.get());
  ASSERT_FALSE(records.empty()) << "/sys/class/tty should at least hold tty and ptmx";
  for (const char* name : {"tty", "ptmx", "console"}) {
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const TtyRecord& r) { return r.sysName == name; });
    // A machine need not have all three, for example a container without a console; only those
    // present are checked.
    if (it == records.end()) continue;
    EXPECT_FALSE(it->hasDevice) << name;
  }
}

TEST(MachinePorts, NoDatabaseMeansNoPorts) {
  // A null database handle is a valid argument and gives no records.
  EXPECT_TRUE(ReadTtyRecords(nullptr).empty());
}

TEST(StableNames, AreTheLinksThatLeadToTheSameNode) {
  test::PtyPair pty;
  test::TempDir byId;
  const std::string link = byId.File("usb-Maker_Widget_0001-if00-port0");
  ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
  // Through a second link to the node, and beside links that lead elsewhere or nowhere.
  const std::string viaLink = byId.File("other-route");
  ASSERT_EQ(symlink(link.c_str(), viaLink.c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", byId.File("usb-Else_0002-if00").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/ttyUSB9", byId.File("usb-Gone_0003-if00").c_str()), 0);

  // Both links lead to the slave node, one of them through the other, and they come back sorted by
  // path: "other-route" before "usb-Maker".
  EXPECT_EQ(StableLinksIn(byId.Path(), pty.SlavePath()), (std::vector<std::string>{viaLink, link}));
  // The node may itself be given through a link: it is resolved before it is compared, so the
  // answer is the same.
  EXPECT_EQ(StableLinksIn(byId.Path(), link), (std::vector<std::string>{viaLink, link}));
  // The usb-Gone link holds exactly this path, but the node does not exist, so equal text alone
  // makes no match. A directory that is missing gives an empty list as well.
  EXPECT_TRUE(StableLinksIn(byId.Path(), "/nonexistent/ttyUSB9").empty());
  EXPECT_TRUE(StableLinksIn(byId.File("no-such-dir"), pty.SlavePath()).empty());

  // The system's own directory has no link to a pseudo-terminal.
  EXPECT_EQ(StableNameFor(pty.SlavePath()), "");
  EXPECT_EQ(StableNameFor("/nonexistent/ttyUSB9"), "");
}

TEST(StableNames, NameAListedPortWhenTheDirectoryHasOne) {
  std::vector<SerialPortInfo> ports = ListSerialPorts();
  // A name equal to the device path means that the system's by-id directory has no link for this
  // port.
  auto plain = std::find_if(ports.begin(), ports.end(),
                            [](const SerialPortInfo& p) { return p.name == p.devicePath; });
  if (plain == ports.end()) GTEST_SKIP() << "no serial port without a by-id name here";

  test::TempDir byId;
  const std::string link = byId.File("pci-Board_Uart_42-port0");
  ASSERT_EQ(symlink(plain->devicePath.c_str(), link.c_str()), 0);
  std::unique_ptr<struct udev, UdevDeleter> udev(udev_new());
  ASSERT_NE(udev, nullptr);
  // Takes the links from the test's directory in place of the system's, so the real port gets a
  // stable name without a change to the machine.
  std::vector<SerialPortInfo> named = ListFromRecords(ReadTtyRecords(udev.get(), byId.Path()));
  auto it = std::find_if(named.begin(), named.end(), [&](const SerialPortInfo& p) {
    return p.devicePath == plain->devicePath;
  });
  ASSERT_NE(it, named.end());
  EXPECT_EQ(it->name, link);
  // The directory holds a single link, so no other port can have a by-id name to sort ahead of
  // this one.
  EXPECT_EQ(named.front().name, link) << "by-id names come first";
}

}  // namespace

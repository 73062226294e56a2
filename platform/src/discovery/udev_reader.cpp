// The thin reader over libudev, and the public calls built on it.
//
// What udev knows beyond sysfs (the by-id links, ID_* properties) comes from its run-time
// database, which only exists where udevd runs; sysfs attributes are there regardless. So the
// USB strings are read from the USB device's attributes with the properties as fallback, and
// the by-id directory is looked at directly as well as through the database's links.
#include <libudev.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "tty_records.h"

namespace platform::discovery {
namespace {

namespace fs = std::filesystem;

template <class T, T* (*Unref)(T*)>
struct Unreffer {
  void operator()(T* p) const { Unref(p); }
};
using UdevPtr = std::unique_ptr<struct udev, Unreffer<struct udev, udev_unref>>;
using EnumeratePtr =
    std::unique_ptr<udev_enumerate, Unreffer<udev_enumerate, udev_enumerate_unref>>;
using DevicePtr = std::unique_ptr<udev_device, Unreffer<udev_device, udev_device_unref>>;

std::string Text(const char* value) {
  std::string s = value ? value : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string Attribute(udev_device* device, const char* name) {
  return device ? Text(udev_device_get_sysattr_value(device, name)) : std::string();
}

std::string Property(udev_device* device, const char* name) {
  return Text(udev_device_get_property_value(device, name));
}

std::string FirstOf(std::string preferred, std::string fallback) {
  return preferred.empty() ? fallback : preferred;
}

// The canonical path of `path`, or "" when it resolves to nothing.
std::string Resolved(const std::string& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? std::string() : canonical.string();
}

struct Link {
  std::string link;
  std::string target;  // resolved
};

std::vector<Link> LinksIn(const std::string& directory) {
  std::vector<Link> links;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    std::string target = Resolved(it->path().string());
    if (!target.empty()) links.push_back({it->path().string(), std::move(target)});
  }
  return links;
}

// The driver of the hardware behind the tty: the first ancestor with a driver, past the
// serial core's own "port" and "ctrl" devices that newer kernels put between a UART's tty and
// its PNP, ACPI or platform device.
std::string DriverBehind(udev_device* tty) {
  for (udev_device* d = udev_device_get_parent(tty); d != nullptr; d = udev_device_get_parent(d)) {
    const char* subsystem = udev_device_get_subsystem(d);
    if (subsystem && std::string_view(subsystem) == "serial-base") continue;
    if (const char* driver = udev_device_get_driver(d)) return driver;
  }
  return {};
}

TtyRecord RecordOf(udev_device* tty, const std::vector<Link>& byId,
                   const std::string& byIdDirectory) {
  TtyRecord r;
  r.sysName = Text(udev_device_get_sysname(tty));
  r.port.devicePath = Text(udev_device_get_devnode(tty));
  if (r.port.devicePath.empty() && !r.sysName.empty()) r.port.devicePath = "/dev/" + r.sysName;
  struct stat node {};
  r.nodePresent = !r.port.devicePath.empty() && stat(r.port.devicePath.c_str(), &node) == 0 &&
                  S_ISCHR(node.st_mode);

  const char* syspath = udev_device_get_syspath(tty);
  std::error_code error;
  r.hasDevice = syspath && fs::exists(fs::path(syspath) / "device", error);
  if (!r.hasDevice) return r;  // a virtual tty: nothing more to learn

  r.port.driver = DriverBehind(tty);
  std::string type = Attribute(tty, "type");
  if (!type.empty()) {
    char* end = nullptr;
    long value = std::strtol(type.c_str(), &end, 10);
    if (end != type.c_str() && *end == '\0') r.uartType = static_cast<int>(value);
  }

  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (usb) {
    r.port.vendorId = FirstOf(Attribute(usb, "idVendor"), Property(tty, "ID_VENDOR_ID"));
    r.port.productId = FirstOf(Attribute(usb, "idProduct"), Property(tty, "ID_MODEL_ID"));
    r.port.manufacturer =
        FirstOf(Attribute(usb, "manufacturer"), Property(tty, "ID_VENDOR_FROM_DATABASE"));
    r.port.product = FirstOf(Attribute(usb, "product"), Property(tty, "ID_MODEL_FROM_DATABASE"));
    r.port.serialNumber = FirstOf(Attribute(usb, "serial"), Property(tty, "ID_SERIAL_SHORT"));
  }

  std::string prefix = byIdDirectory + "/";
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(tty)) {
    std::string link = Text(udev_list_entry_get_name(entry));
    if (link.rfind(prefix, 0) == 0) r.stableLinks.push_back(std::move(link));
  }
  std::string target = Resolved(r.port.devicePath);
  for (const Link& l : byId)
    if (!target.empty() && l.target == target) r.stableLinks.push_back(l.link);
  // Where udevd runs, its links and the directory name the same files.
  std::sort(r.stableLinks.begin(), r.stableLinks.end());
  r.stableLinks.erase(std::unique(r.stableLinks.begin(), r.stableLinks.end()), r.stableLinks.end());
  return r;
}

}  // namespace

std::vector<TtyRecord> ReadTtyRecords(struct udev* udev, const std::string& byIdDirectory) {
  std::vector<TtyRecord> records;
  if (udev == nullptr) return records;
  EnumeratePtr enumerate(udev_enumerate_new(udev));
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0)
    return records;
  std::vector<Link> byId = LinksIn(byIdDirectory);
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    // A device that went away between the walk and this look is simply not there.
    DevicePtr tty(udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry)));
    if (tty) records.push_back(RecordOf(tty.get(), byId, byIdDirectory));
  }
  return records;
}

std::vector<std::string> StableLinksIn(const std::string& byIdDirectory, const std::string& path) {
  std::vector<std::string> found;
  std::string target = Resolved(path);
  if (target.empty()) return found;
  for (Link& l : LinksIn(byIdDirectory))
    if (l.target == target) found.push_back(std::move(l.link));
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace platform::discovery

namespace platform {

std::vector<SerialPortInfo> ListSerialPorts() {
  discovery::UdevPtr udev(udev_new());
  return discovery::ListFromRecords(discovery::ReadTtyRecords(udev.get()));
}

std::string StableNameFor(const std::string& path) {
  std::vector<std::string> links = discovery::StableLinksIn(discovery::kByIdDirectory, path);
  return links.empty() ? std::string() : links.front();
}

}  // namespace platform

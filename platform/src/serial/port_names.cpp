/*
 * Maps COM names to Linux serial device paths by text alone, without looking whether the device
 * exists, and keeps URL names apart from paths.
 */
#include <platform/port_names.h>

#include <cctype>
#include <string_view>

#include "serial/net/url_name.h"

namespace platform::serial {

std::string DevicePathForName(const std::string& name) {
  std::string_view rest = name;
  if (rest.substr(0, 4) == "\\\\.\\") rest.remove_prefix(4);
  // Room for one to six digits, so the number cannot overflow: COM999999 gives /dev/ttyS999998.
  if (rest.size() < 4 || rest.size() > 9) return name;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(rest[i])) != "COM"[i]) return name;
  }
  unsigned long number = 0;
  for (char c : rest.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return name;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number == 0) return name;
  return "/dev/ttyS" + std::to_string(number - 1);
}

// A URL gives an empty string.
std::string FilePathForName(const std::string& name) {
  return net::LooksLikeUrl(name) ? std::string() : DevicePathForName(name);
}

}  // namespace platform::serial

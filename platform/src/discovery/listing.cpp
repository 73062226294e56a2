// Which ttys are serial ports, what each is called, and in what order.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "tty_records.h"

namespace platform::discovery {
namespace {

// A tty worth offering: a device stands behind it and its node is there to open, and, for a
// serial-core port, the driver found a UART (type 0 is an empty 8250 slot, which opens but
// answers nothing).
bool IsRealPort(const TtyRecord& r) {
  if (!r.hasDevice || !r.nodePresent || r.port.devicePath.empty()) return false;
  if (r.uartType && *r.uartType == 0) return false;
  return true;
}

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string_view DigitRun(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  std::string_view run = s.substr(start, i - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::string_view x = DigitRun(a, i);
      std::string_view y = DigitRun(b, j);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // equal as numbers ("ttyS01", "ttyS1"): still a strict, total order
}

std::vector<SerialPortInfo> ListFromRecords(std::vector<TtyRecord> records) {
  std::vector<SerialPortInfo> ports;
  for (TtyRecord& r : records) {
    if (!IsRealPort(r)) continue;
    SerialPortInfo port = std::move(r.port);
    auto stable = std::min_element(r.stableLinks.begin(), r.stableLinks.end());
    port.name = stable != r.stableLinks.end() ? *stable : port.devicePath;
    ports.push_back(std::move(port));
  }
  auto byId = [](const SerialPortInfo& p) { return p.name != p.devicePath; };
  std::sort(ports.begin(), ports.end(), [&](const SerialPortInfo& a, const SerialPortInfo& b) {
    if (byId(a) != byId(b)) return byId(a);
    return NaturalLess(a.name, b.name);
  });
  // One device can appear twice only if the database lists it twice; offer it once.
  ports.erase(std::unique(ports.begin(), ports.end(),
                          [](const SerialPortInfo& a, const SerialPortInfo& b) {
                            return a.name == b.name;
                          }),
              ports.end());
  return ports;
}

}  // namespace platform::discovery

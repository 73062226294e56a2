/*
 * Scans the kernel's status text for one line and converts the number in it.
 */
#include "support/resident_memory.h"

#include <fstream>
#include <string>

namespace test {

std::uint64_t PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoull skips the blanks after the colon and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

}  // namespace test

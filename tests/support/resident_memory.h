// The process's peak resident memory (VmHWM of /proc/self/status), for tests that report what
// an attack on a bounded buffer cost.
#pragma once

#include <cstdint>

namespace test {

// Kibibytes; 0 when the kernel does not say.
std::uint64_t PeakResidentKib();

}  // namespace test

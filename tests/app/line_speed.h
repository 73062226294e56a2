// The line speed a pseudo-terminal's far end sees, read exactly (any whole number, through
// TCGETS2, as glibc's cfgetospeed cannot report it).
#pragma once

#include <cstdint>

namespace apptest {

// The output speed of the tty behind `fd`, or -1 when it cannot be read.
std::int64_t LineSpeed(int fd);

}  // namespace apptest

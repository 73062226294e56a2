// The line speed a tty (either side of a pseudo-terminal) reports through termios2, which,
// unlike glibc's cfgetospeed, gives any whole speed exactly.
#pragma once

#include <cstdint>

namespace test {

// The output speed in bits per second, or 0 when it cannot be read.
std::uint32_t TtyOutputSpeed(int fd);

}  // namespace test

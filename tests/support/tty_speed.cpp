// termios2 lives in the kernel's headers, which clash with glibc's <termios.h>: kept alone here.
#include "support/tty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace test {

std::uint32_t TtyOutputSpeed(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace test

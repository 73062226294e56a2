#include "line_speed.h"

// Only the kernel's termios2 here: <termios.h> defines a conflicting struct termios.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace apptest {

std::int64_t LineSpeed(int fd) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return -1;
  return settings.c_ospeed;
}

}  // namespace apptest

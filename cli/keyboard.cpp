#include "keyboard.h"

#include <unistd.h>

namespace cli {

Keyboard::Keyboard(int fd) : fd_(fd) {
  if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
  // Started in the background (cmd &), changing the terminal's mode would stop the program
  // (SIGTTOU), and the keys are not meant for it anyway.
  if (tcgetpgrp(fd) != getpgrp()) return;
  termios raw = saved_;
  // Bytes go as typed: Enter is CR, no flow control keys, no stripping of the eighth bit.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON);
  // ISIG stays on for Ctrl-C; output processing (OPOST) stays too, as the lines printed on
  // the same terminal end in a plain LF.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
  active_ = true;
}

Keyboard::~Keyboard() {
  Stop();
}

void Keyboard::Stop() {
  if (!active_) return;
  active_ = false;
  tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace cli

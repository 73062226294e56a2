#include "keyboard.h"

#include <unistd.h>

#include <csignal>

namespace cli {

namespace {

// The mode to put back should the program die of a fault (a crash or abort() on any thread):
// those signals cannot wait for the event loop. Written before the component's threads start.
volatile sig_atomic_t crashRestoreFd = -1;
termios crashRestoreMode{};

constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
struct sigaction previousActions[NSIG];

void RestoreOnFault(int signal, siginfo_t* info, void*) {
  if (crashRestoreFd >= 0) tcsetattr(crashRestoreFd, TCSANOW, &crashRestoreMode);
  // The handler there was before (the default, or a sanitizer's) takes it from here: a fault
  // comes again as the instruction is retried, a signal sent by kill or raise is sent again.
  sigaction(signal, &previousActions[signal], nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void InstallFaultRestore() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_sigaction = RestoreOnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) sigaction(signal, &action, &previousActions[signal]);
}

}  // namespace

Keyboard::Keyboard(int fd) : fd_(fd) {
  terminal_ = isatty(fd) == 1;
  Resume();
}

bool Keyboard::InForeground() const {
  return terminal_ && tcgetpgrp(fd_) == getpgrp();
}

void Keyboard::Resume() {
  if (!terminal_) return;
  // In the background, changing the mode would stop the program (SIGTTOU), and the keys are
  // not meant for it anyway.
  if (!InForeground()) {
    active_ = false;
    return;
  }
  // Given back before a stop (or never taken), the mode now is the shell's: that is what comes
  // back later. Still taken (stopped by a signal no one can catch), the mode saved stays:
  // the shell may have put its own back meanwhile, so single keys are set again.
  if (!raw_) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    haveSaved_ = true;
  }
  active_ = SetRaw();
}

// Switches the terminal to single keys from the saved mode; false when it cannot.
bool Keyboard::SetRaw() {
  termios raw = saved_;
  // Bytes go as typed: Enter is CR, no flow control keys, no stripping of the eighth bit.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // ISIG stays on for Ctrl-C; output processing (OPOST) stays too, as the lines printed on
  // the same terminal end in a plain LF.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  crashRestoreMode = saved_;
  crashRestoreFd = fd_;
  InstallFaultRestore();
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    crashRestoreFd = -1;
    return raw_;
  }
  raw_ = true;
  return true;
}

// Puts the saved mode back, in the foreground only: from the background the change would stop
// the program, and the shell that has the terminal has put its own mode back already.
void Keyboard::Restore() {
  if (!raw_ || !haveSaved_ || !InForeground()) return;
  raw_ = false;
  crashRestoreFd = -1;
  tcsetattr(fd_, TCSANOW, &saved_);
}

Keyboard::~Keyboard() {
  Stop();
}

void Keyboard::Stop() {
  Restore();
  active_ = false;
  terminal_ = false;
}

void Keyboard::Suspend() {
  Restore();
  active_ = false;
}

}  // namespace cli

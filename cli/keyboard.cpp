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
  if (!isatty(fd)) return;
  active_ = TakeTerminal();
}

// Saves the terminal's mode and switches it to single keys; false when it cannot or may not.
bool Keyboard::TakeTerminal() {
  if (tcgetattr(fd_, &saved_) != 0) return false;
  // Started in the background (cmd &), changing the terminal's mode would stop the program
  // (SIGTTOU), and the keys are not meant for it anyway.
  if (tcgetpgrp(fd_) != getpgrp()) return false;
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
    return false;
  }
  return true;
}

Keyboard::~Keyboard() {
  Stop();
}

void Keyboard::Stop() {
  if (!active_) return;
  active_ = false;
  if (suspended_) return;  // the mode is back already
  crashRestoreFd = -1;
  tcsetattr(fd_, TCSANOW, &saved_);
}

void Keyboard::Suspend() {
  if (!active_ || suspended_) return;
  suspended_ = true;
  crashRestoreFd = -1;
  tcsetattr(fd_, TCSANOW, &saved_);
}

void Keyboard::Resume() {
  if (!active_ || !suspended_) return;
  // The shell may have changed the mode meanwhile: what it left is what comes back later.
  if (TakeTerminal()) suspended_ = false;
}

}  // namespace cli

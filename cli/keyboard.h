// Standard input as a keyboard for the port: when it is a terminal, each key is read as it is
// typed, without echo or line editing, and every key but Ctrl-C is just a byte to send
// (Ctrl-Z and Ctrl-\ too, so nothing stops or kills the program with the terminal left raw).
// Ctrl-C still raises SIGINT, the one way out. The terminal's own mode comes back when the
// object goes, on every road out of the program that unwinds (main catches everything, and the
// signals that would end it are events of the loop), and also when a fault signal (a crash,
// abort()) kills the program. A stop asked from outside (kill -TSTP) gives the terminal back
// while the program is stopped and takes it again when it is continued in the foreground.
#pragma once

#include <termios.h>

namespace cli {

class Keyboard {
 public:
  // Does nothing when fd is not a terminal, or one whose foreground this program is not in.
  explicit Keyboard(int fd);
  ~Keyboard();  // restores the terminal's mode
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool Active() const { return active_; }
  int Fd() const { return fd_; }
  // Stops using the terminal (it hung up or failed); its mode is restored if it still can be.
  void Stop();
  // Before the program stops itself: the terminal's own mode comes back for the shell.
  void Suspend();
  // After it was continued: single keys again, once the program is in the foreground (a job
  // continued in the background waits for the next continue, as it may not touch the mode).
  void Resume();

 private:
  bool TakeTerminal();

  int fd_;
  bool active_ = false;
  bool suspended_ = false;
  termios saved_{};
};

}  // namespace cli

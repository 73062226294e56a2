// Standard input as a keyboard for the port: when it is a terminal, each key is read as it is
// typed, without echo or line editing, and every key but Ctrl-C is just a byte to send
// (Ctrl-Z and Ctrl-\ too, so nothing stops or kills the program with the terminal left raw).
// Ctrl-C still raises SIGINT, the one way out. The terminal's own mode comes back when the
// object goes, on every road out of the program that unwinds (main catches everything, and the
// signals that would end it are events of the loop), and also when a fault signal (a crash,
// abort()) kills the program.
#pragma once

#include <termios.h>

namespace cli {

class Keyboard {
 public:
  // Does nothing when fd is not a terminal, or one whose foreground this program is not in.
  explicit Keyboard(int fd);
  ~Keyboard();                // restores the terminal's mode
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool Active() const { return active_; }
  int Fd() const { return fd_; }
  // Stops using the terminal (it hung up or failed); its mode is restored if it still can be.
  void Stop();

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
};

}  // namespace cli

// Standard input as a keyboard for the port: when it is a terminal, each key is read as it is
// typed, without echo or line editing, and every key but Ctrl-C is just a byte to send
// (Ctrl-Z and Ctrl-\ too, so nothing stops or kills the program with the terminal left raw).
// Ctrl-C still raises SIGINT, the one way out. The terminal's own mode comes back when the
// object goes, on every road out of the program that unwinds (main catches everything, and the
// signals that would end it are events of the loop), and also when a fault signal (a crash,
// abort()) kills the program. A stop asked from outside (kill -TSTP) gives the terminal back
// while the program is stopped. Keys are read only while the program is in the terminal's
// foreground with single keys on (Active): in the background a read would stop the program
// (SIGTTIN) and, once continued, leave it waiting in the terminal's line mode. After every
// continue the foreground is asked again (Resume).
#pragma once

#include <termios.h>

namespace cli {

class Keyboard {
 public:
  // Takes single keys when fd is a terminal whose foreground this program is in; a terminal
  // whose foreground it is not in waits for a continue in the foreground (Resume).
  explicit Keyboard(int fd);
  ~Keyboard();  // restores the terminal's mode
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Single keys are on and the program is in the foreground: the terminal may be read.
  bool Active() const { return active_; }
  int Fd() const { return terminal_ ? fd_ : -1; }
  // The program's process group is the terminal's foreground one.
  bool InForeground() const;
  // Stops using the terminal (it hung up or failed); its mode is restored if it still can be.
  void Stop();
  // Before the program stops itself: the terminal's own mode comes back for the shell.
  void Suspend();
  // After any continue (or when the foreground may have moved): in the foreground, single keys
  // again; in the background, inactive until the next continue (it may not touch the mode).
  void Resume();

 private:
  bool SetRaw();
  void Restore();

  int fd_;
  bool terminal_ = false;  // a terminal not yet hung up
  bool active_ = false;
  bool raw_ = false;  // single keys were set and not restored since
  bool haveSaved_ = false;
  termios saved_{};
};

}  // namespace cli

// The signals that end a program by default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM and the other timers' and limits') as readable events on a descriptor
// (signalfd), so the event loop ends the run in its own time: the port is closed and the
// terminal restored on the way out. A stop asked for (SIGTSTP) and the continue after it
// (SIGCONT) come the same way, so the terminal is given back before the program stops.
#pragma once

namespace cli {

class StopSignals {
 public:
  // Blocks the signals for the calling thread and every thread it creates later: make this
  // before the component starts its threads, or a signal could land on one of them. Also
  // ignores SIGPIPE and SIGXFSZ, so a closed standard output or a file over its size limit is
  // a write error the program handles, not a death with the terminal left raw.
  StopSignals();
  ~StopSignals();  // closes the descriptor and unblocks the signals again
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int Fd() const { return fd_; }
  // The signal that arrived, or 0 when none is pending.
  int Take();
  // Stops the program as SIGTSTP's default would, returning once it is continued; nothing
  // happens where the kernel would drop the stop (a process group no shell watches over).
  static void StopAsAsked();

 private:
  int fd_ = -1;
};

}  // namespace cli

// SIGINT, SIGTERM and SIGHUP as readable events on a descriptor (signalfd), so the event loop
// ends the run in its own time: the port is closed and the terminal restored on the way out.
#pragma once

namespace cli {

class StopSignals {
 public:
  // Blocks the three signals for the calling thread and every thread it creates later: make
  // this before the component starts its threads, or a signal could land on one of them.
  // Also ignores SIGPIPE, so a closed standard output is a write error, not a silent death.
  StopSignals();
  ~StopSignals();  // closes the descriptor and unblocks the signals again
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int Fd() const { return fd_; }
  // The signal that arrived, or 0 when none is pending.
  int Take();

 private:
  int fd_ = -1;
};

}  // namespace cli

// A shell with job control, cut down to what the tests need. It leads a session on a
// pseudo-terminal (setsid, TIOCSCTTY), starts the program as a job in a process group of its
// own, and on the test's word moves it between the foreground and the background the way a
// shell does (tcsetpgrp, then SIGCONT to the group). When the job stops, it takes the terminal
// back and puts its own mode back, as bash does; it reads a line typed at it while it has the
// foreground. The test types on the master and sees what the job's stderr says.
//
// The shell reports every stop of the job, so a test can tell that the job never stopped
// (a read of the terminal from the background stops it with SIGTTIN).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <vector>

namespace test {

class JobShell {
 public:
  // `args` follow the program's path; `background` starts it as `cmd &` would.
  JobShell(const std::vector<std::string>& args, bool background);
  ~JobShell();  // kills the job and the shell, and reaps the shell
  JobShell(const JobShell&) = delete;
  JobShell& operator=(const JobShell&) = delete;

  void Type(const std::string& keys);
  // The terminal's mode now (termios calls on the master reach its terminal side).
  termios Mode() const;
  // The shell's own mode, as it was before the job started.
  const termios& ShellMode() const { return shellMode_; }

  void SignalJob(int signal);  // to the job's process group, as kill -SIG %1 does
  // Waits for the shell's report that the job stopped; the signal that stopped it, or 0.
  int WaitForStop(int timeoutMs = 10000);
  bool Foreground();  // fg
  bool Background();  // bg
  // The shell reads one line typed at it; nothing when none came in time.
  std::optional<std::string> ReadLine(int timeoutMs = 10000);
  bool WaitForStderr(const std::string& text, int timeoutMs = 10000);
  std::optional<int> WaitForExit(int timeoutMs = 10000);

  const std::string& Stderr() const { return err_; }
  // Stops the shell reported that the test did not wait for.
  const std::vector<int>& OtherStops() const { return otherStops_; }

 private:
  // Reads reports and the job's stderr until `want` (a report's kind) comes; its payload.
  std::optional<std::string> Await(char want, int timeoutMs);
  bool Command(char command);
  bool ReadReport(int timeoutMs);

  int master_ = -1;
  termios shellMode_{};
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int commands_ = -1;
  int reports_ = -1;
  int errFd_ = -1;
  std::optional<int> status_;
  std::string err_;
  std::vector<std::pair<char, std::string>> pending_;  // reports not yet awaited
  std::vector<int> otherStops_;
};

}  // namespace test

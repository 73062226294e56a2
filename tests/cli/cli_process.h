// The console program run as a child process for tests: its standard output and error come
// back on pipes the test waits on; standard input is /dev/null, or a terminal that becomes the
// child's controlling terminal (so a Ctrl-C typed on it is a real SIGINT). Killed (by its own
// pid) if still running when the object goes.
//
// As a job (Launch::kJob), the program runs the way a shell with job control runs it: in a
// process group of its own, in the foreground of the terminal, under a parent that leads the
// session and tells the test when the program stops. Only such a group can be stopped by
// SIGTSTP; a group no shell watches over is orphaned and the kernel drops the stop.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test {

class CliProcess {
 public:
  enum class Launch { kDirect, kJob };

  // `args` follow the program's path; `terminal` is a terminal's path for standard input;
  // `outputPath`, when given, is the terminal or file standard output goes to instead of a pipe
  // (the test reads its master).
  explicit CliProcess(const std::vector<std::string>& args, const std::string& terminal = "",
                      const std::string& outputPath = "", Launch launch = Launch::kDirect);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t Pid() const { return jobPid_ > 0 ? jobPid_ : pid_; }
  void Signal(int signal);
  // Stops reading standard output: the program's next write to it fails (EPIPE).
  void CloseStdout();
  // Leaves standard output unread while paused, as a stalled reader would (a pager the user
  // stopped), with the pipe shrunk to one page so it fills at once.
  void PauseStdout(bool paused);
  // Standard output is read on but only counted (a flood would fill the test's memory).
  void DiscardStdout() { discardStdout_ = true; }
  std::size_t StdoutBytes() const { return stdoutBytes_; }

  // Wait (in poll, with a bound) for output to show; false on time-out or when the program
  // ended without it.
  bool WaitForStdoutLines(std::size_t count, int timeoutMs = 10000);
  bool WaitForStderr(const std::string& text, std::size_t times = 1, int timeoutMs = 10000);
  // The exit status (128 + N when killed by signal N), or nothing when it has not ended in
  // time. Output written before the end is all read by then.
  std::optional<int> WaitForExit(int timeoutMs = 10000);

  // A job only: waits until the program has stopped; false when it has not in time.
  bool WaitForStop(int timeoutMs = 10000);

  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }
  std::vector<std::string> StdoutLines() const;  // complete lines, without their LF

 private:
  // Reads what the pipes hold, waiting at most timeoutMs; false when nothing can come any more.
  bool ReadSome(int timeoutMs);
  template <class Done>
  bool WaitUntil(Done done, int timeoutMs);

  pid_t pid_ = -1;  // the program, or the job's shell
  pid_t jobPid_ = -1;
  int stopsFd_ = -1;  // the job's shell writes a byte for each stop
  int pidFd_ = -1;
  int outFd_ = -1;
  bool stdoutPaused_ = false;
  bool discardStdout_ = false;
  std::size_t stdoutBytes_ = 0;
  int errFd_ = -1;
  std::optional<int> status_;
  std::string out_;
  std::string err_;
};

}  // namespace test

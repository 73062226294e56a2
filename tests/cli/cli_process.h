// The console program run as a child process for tests: its standard output and error come
// back on pipes, read all the time on a thread of the object's own (so the program never
// blocks on a pipe the test is not waiting on, unless the test pauses it), and waited on; standard
// input is /dev/null, or a terminal that becomes the child's controlling terminal (so a Ctrl-C
// typed on it is a real SIGINT). Killed (by its own pid) if still running when the object goes, and
// reaped within a bound.
//
// As a job (Launch::kJob), the program runs the way a shell with job control runs it: in a
// process group of its own, in the foreground of the terminal, under a parent that leads the
// session and tells the test when the program stops. Only such a group can be stopped by
// SIGTSTP; a group no shell watches over is orphaned and the kernel drops the stop.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  void DiscardStdout();
  std::size_t StdoutBytes() const;

  // How long a killed program may take to be reaped before that is a failure of its own.
  static constexpr int kReapLimitMs = 10000;

  // Wait (with a bound) for output to show; a failure, naming what was waited for, on
  // time-out or when the program ended without it.
  ::testing::AssertionResult WaitForStdoutLines(std::size_t count, int timeoutMs = 10000);
  ::testing::AssertionResult WaitForStderr(const std::string& text, std::size_t times = 1,
                                           int timeoutMs = 10000);
  // The exit status (128 + N when killed by signal N), or nothing when it has not ended in
  // time. Output written before the end is all read by then.
  std::optional<int> WaitForExit(int timeoutMs = 10000);

  // A job only: waits until the program has stopped; false when it has not in time.
  bool WaitForStop(int timeoutMs = 10000);

  // Copies: the reader thread appends on.
  std::string Stdout() const;
  std::string Stderr() const;
  std::vector<std::string> StdoutLines() const;  // complete lines, without their LF

 private:
  void ReadPipes();
  // Asks the reader thread to act on a change (pause, close) and waits until it has.
  void TellReader(std::unique_lock<std::mutex>& lock);
  std::size_t LinesLocked() const;
  template <class Done>
  bool WaitUntil(Done done, int timeoutMs);
  ::testing::AssertionResult Said(bool done, const std::string& what, int timeoutMs) const;

  pid_t pid_ = -1;  // the program, or the job's shell
  pid_t jobPid_ = -1;
  int stopsFd_ = -1;  // the job's shell writes a byte for each stop
  int pidFd_ = -1;
  int wakeFd_ = -1;  // an eventfd: the reader thread looks at the flags again
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_. The descriptors are closed by the reader thread only.
  int outFd_ = -1;
  int errFd_ = -1;
  bool stdoutPaused_ = false;
  bool closeStdout_ = false;
  bool discardStdout_ = false;
  bool stopReading_ = false;
  unsigned long long requests_ = 0;  // changes asked of the reader thread
  unsigned long long seen_ = 0;      // changes it has acted on
  std::size_t stdoutBytes_ = 0;
  std::optional<int> exitStatus_;  // reaped; made known (status_) once its output is all read
  std::optional<int> status_;
  std::string out_;
  std::string err_;
};

}  // namespace test

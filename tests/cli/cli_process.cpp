/*
 * Runs the console program as a child and lets a test wait for its output, its stops and its end.
 * The constructor forks, directly or through a small job shell, then starts a reader thread that
 * drains both pipes and reaps the child. Test-side calls set flags or look at the buffers under
 * one mutex; where the reader must act first, they raise a request counter, wake it through an
 * eventfd and wait until it has caught up. The reader's passes notify a condition variable, on
 * which waiting calls check their predicates again.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>

#include "support/exit_status.h"

namespace test {

namespace {

// The job's shell, in the forked child: leads the session, starts the program in a foreground
// group of its own, reports its pid and each stop, and ends as the program ended.
[[noreturn]] void RunAsJob(int terminal, int stops, char* const* argp) {
  signal(SIGTTOU, SIG_IGN);  // to hand the terminal over from outside the foreground
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(terminal, getpid());
    // An ignored signal stays ignored across execv, so the default is put back. That comes after
    // tcsetpgrp, which would stop this process if called from a background group with SIGTTOU at
    // its default.
    signal(SIGTTOU, SIG_DFL);
    // With no copy in the program, the pipe reaches its end as soon as the shell is gone.
    close(stops);
    execv(argp[0], argp);
    _exit(127);
  }
  if (job < 0) _exit(126);
  setpgid(job, job);  // either side may come first
  tcsetpgrp(terminal, job);
  // The pid goes first, as raw bytes; the constructor takes exactly that many, which leaves only
  // stop bytes for WaitForStop.
  if (write(stops, &job, sizeof job) != sizeof job) _exit(126);
  for (;;) {
    int status = 0;
    // WUNTRACED reports stops as well as the end. A continue is not reported: the loop simply
    // waits on.
    if (waitpid(job, &status, WUNTRACED) != job) _exit(126);
    if (WIFSTOPPED(status)) {
      if (write(stops, "s", 1) != 1) _exit(126);
      continue;
    }
    _exit(ExitStatus(status));
  }
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& terminal,
                       const std::string& outputPath, Launch launch) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> argv{CLI_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  // These pointers aim into argv's strings, so argv must not change from here on.
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  const char* input = terminal.empty() ? "/dev/null" : terminal.c_str();
  const char* output = outputPath.empty() ? nullptr : outputPath.c_str();

  int out[2];
  int err[2];
  int stops[2] = {-1, -1};
  if (launch == Launch::kJob && (terminal.empty() || pipe(stops) != 0)) {
    ADD_FAILURE() << "a job needs a terminal and a pipe: " << errno;
    // pid_ stays -1 and no reader runs, so the destructor has nothing to kill or join.
    return;
  }
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << errno;
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (!terminal.empty()) setsid();  // a new session, whose first terminal opened is its own
    int in = open(input, O_RDWR);
    if (in < 0) _exit(126);
    if (!terminal.empty()) ioctl(in, TIOCSCTTY, 0);
    dup2(in, STDIN_FILENO);
    if (output != nullptr) {
      int screen = open(output, O_RDWR | O_NOCTTY);
      if (screen < 0) _exit(126);
      dup2(screen, STDOUT_FILENO);
    } else {
      dup2(out[1], STDOUT_FILENO);
    }
    dup2(err[1], STDERR_FILENO);
    // Nothing else of the test's goes with it: a pseudo-terminal master the test holds (not
    // close-on-exec) would keep the line from hanging up when the test closes it.
    if (launch == Launch::kJob) {
      // Moved to 3 so that everything from 4 up can be closed in one call; if it is 3 already,
      // dup2 leaves it as it is.
      const int report = dup2(stops[1], 3);
      close_range(4, ~0U, 0);
      RunAsJob(STDIN_FILENO, report, argp.data());
    }
    close_range(3, ~0U, 0);
    execv(argp[0], argp.data());
    _exit(127);
  }
  // While the test kept a write end open, the reader would never see end of file and status_ would
  // never be set.
  close(out[1]);
  close(err[1]);
  if (launch == Launch::kJob) {
    close(stops[1]);
    stopsFd_ = stops[0];
    pollfd report{stopsFd_, POLLIN, 0};
    if (poll(&report, 1, 10000) != 1 || read(stopsFd_, &jobPid_, sizeof jobPid_) != sizeof jobPid_)
      ADD_FAILURE() << "the job's shell did not start the program";
  }
  outFd_ = out[0];  // with an output terminal, nobody writes to it: it ends at once
  errFd_ = err[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << errno;
    return;
  }
  // Becomes readable when the child ends, so one poll covers the pipes and the end.
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) ADD_FAILURE() << "pidfd_open: " << errno;
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    ADD_FAILURE() << "eventfd: " << errno;
    return;
  }
  // Started last: the reader uses pidFd_ and wakeFd_ without the lock, so they must be final by
  // now.
  reader_ = std::thread([this] { ReadPipes(); });
}

CliProcess::~CliProcess() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pid_ > 0 && !exitStatus_) {
      if (jobPid_ > 0) kill(jobPid_, SIGKILL);  // its shell ends with it
      kill(pid_, SIGKILL);
      // SIGKILL ends it unless the kernel holds it in an uninterruptible wait: bounded anyway.
      if (!reader_.joinable() || !changed_.wait_for(lock, std::chrono::milliseconds(kReapLimitMs),
                                                    [&] { return exitStatus_.has_value(); }))
        ADD_FAILURE() << "comunicacao-cli (pid " << pid_ << ") had not ended " << kReapLimitMs
                      << " ms after SIGKILL; left unreaped";
    }
    // Set only after the wait above: a reader told to stop earlier could leave without reaping the
    // child.
    stopReading_ = true;
  }
  if (reader_.joinable()) {
    // mutex_ is free again here; the reader needs it to see stopReading_, so joining while holding
    // it would deadlock.
    const std::uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) != sizeof one) ADD_FAILURE() << "eventfd: " << errno;
    reader_.join();
  }
  for (int fd : {pidFd_, outFd_, errFd_, stopsFd_, wakeFd_})
    if (fd >= 0) close(fd);
}

void CliProcess::ReadPipes() {
  for (;;) {
    pollfd fds[4];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopReading_) return;
      if (closeStdout_ && outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
      }
      // Marked once the flags are applied. One pass answers all requests so far: with requests_ at
      // 3 and seen_ at 1, both waiting callers are released.
      seen_ = requests_;
      changed_.notify_all();
      // A paused standard output is read again once the program has ended: nobody writes.
      const bool readStdout = !stdoutPaused_ || exitStatus_;
      // poll skips negative descriptors and gives them revents 0, which is how a paused or closed
      // pipe drops out.
      fds[0] = {readStdout ? outFd_ : -1, POLLIN, 0};
      fds[1] = {errFd_, POLLIN, 0};
      // An ended child's pidfd stays readable; left in the set, it would make poll return at once
      // forever.
      fds[2] = {exitStatus_ ? -1 : pidFd_, POLLIN, 0};
      fds[3] = {wakeFd_, POLLIN, 0};
    }
    if (poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << errno;
      return;
    }
    if (fds[3].revents != 0) {
      std::uint64_t count = 0;
      // The read resets the counter to zero, so several wake-ups may merge into one pass.
      if (read(wakeFd_, &count, sizeof count) < 0 && errno != EAGAIN && errno != EINTR) return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = i == 0 ? outFd_ : errFd_;
      if (fd < 0) continue;
      char buffer[4096];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        // Counted before the discard check, so the total also covers bytes that out_ never gets.
        if (i == 0) stdoutBytes_ += static_cast<std::size_t>(n);
        if (i != 0 || !discardStdout_)
          (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
    if (fds[2].revents != 0) {
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) exitStatus_ = ExitStatus(status);
    }
    // The end is taken only once both pipes are at their end: all its output is read by then.
    if (exitStatus_ && outFd_ < 0 && errFd_ < 0) status_ = exitStatus_;
    changed_.notify_all();
  }
}

// The caller holds the lock; wait_for lets go of it so that the reader can take it and answer.
void CliProcess::TellReader(std::unique_lock<std::mutex>& lock) {
  const unsigned long long request = ++requests_;
  const std::uint64_t one = 1;
  if (!reader_.joinable() || write(wakeFd_, &one, sizeof one) != sizeof one) return;
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_ >= request; }))
    ADD_FAILURE() << "the reader thread of comunicacao-cli's pipes did not answer in 10 s";
}

void CliProcess::Signal(int signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pid_ > 0 && !exitStatus_) kill(Pid(), signal);  // not once reaped: the pid may be reused
}

void CliProcess::CloseStdout() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The reader may be inside poll on this descriptor, so it does the closing itself.
  closeStdout_ = true;
  TellReader(lock);
}

void CliProcess::PauseStdout(bool paused) {
  std::unique_lock<std::mutex> lock(mutex_);
  stdoutPaused_ = paused;
  if (paused && outFd_ >= 0) fcntl(outFd_, F_SETPIPE_SZ, 4096);
  TellReader(lock);
}

void CliProcess::DiscardStdout() {
  std::lock_guard<std::mutex> lock(mutex_);
  // No wake-up is needed: the flag is read under the lock for each chunk. What out_ already holds
  // stays.
  discardStdout_ = true;
}

std::size_t CliProcess::StdoutBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdoutBytes_;
}

// Each call uses up one stop report. It returns false at once for a direct launch, or when the
// shell has ended and no report is left.
bool CliProcess::WaitForStop(int timeoutMs) {
  if (stopsFd_ < 0) return false;
  pollfd report{stopsFd_, POLLIN, 0};
  char stop = 0;
  return poll(&report, 1, timeoutMs) == 1 && read(stopsFd_, &stop, 1) == 1 && stop == 's';
}

// done runs with mutex_ held, so it must not call Stdout() or another locking member. The wait
// also ends once status_ is set, as no more output can come; done is then asked a last time.
template <class Done>
bool CliProcess::WaitUntil(Done done, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return done() || status_.has_value(); });
  return done();
}

::testing::AssertionResult CliProcess::Said(bool done, const std::string& what,
                                            int timeoutMs) const {
  if (done) return ::testing::AssertionSuccess();
  std::lock_guard<std::mutex> lock(mutex_);
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "comunicacao-cli: waited for " << what;
  if (status_)
    failure << "; it ended first, with status " << *status_;
  else
    failure << " for " << timeoutMs << " ms in vain";
  return failure << "; " << stdoutBytes_ << " bytes on standard output; standard error:\n" << err_;
}

// The caller holds mutex_. An unfinished last line does not count: "a\nb" is one line.
std::size_t CliProcess::LinesLocked() const {
  return static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n'));
}

::testing::AssertionResult CliProcess::WaitForStdoutLines(std::size_t count, int timeoutMs) {
  const bool done = WaitUntil([&] { return LinesLocked() >= count; }, timeoutMs);
  return Said(done, std::to_string(count) + " lines on standard output", timeoutMs);
}

::testing::AssertionResult CliProcess::WaitForStderr(const std::string& text, std::size_t times,
                                                     int timeoutMs) {
  const bool done = WaitUntil(
      [&] {
        // Counts from the start of standard error, without overlaps, so times is a total and not
        // the number of new matches. text must not be empty, or the search would never advance.
        std::size_t seen = 0;
        for (std::size_t at = 0; (at = err_.find(text, at)) != std::string::npos; at += text.size())
          ++seen;
        return seen >= times;
      },
      timeoutMs);
  return Said(done, "\"" + text + "\" " + std::to_string(times) + " times on standard error",
              timeoutMs);
}

std::optional<int> CliProcess::WaitForExit(int timeoutMs) {
  // Waits for status_, not exitStatus_: a reaped child whose pipe is still held open has not ended
  // for the caller. After a time-out the program runs on and the call may be repeated.
  WaitUntil([&] { return status_.has_value(); }, timeoutMs);
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::string CliProcess::Stdout() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string CliProcess::Stderr() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

std::vector<std::string> CliProcess::StdoutLines() const {
  const std::string out = Stdout();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines are kept and an unfinished tail is dropped: "a\n\nb" gives "a" and "".
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  return lines;
}

}  // namespace test

#include "cli_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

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
    signal(SIGTTOU, SIG_DFL);
    close(stops);
    execv(argp[0], argp);
    _exit(127);
  }
  if (job < 0) _exit(126);
  setpgid(job, job);  // either side may come first
  tcsetpgrp(terminal, job);
  if (write(stops, &job, sizeof job) != sizeof job) _exit(126);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) _exit(126);
    if (WIFSTOPPED(status)) {
      if (write(stops, "s", 1) != 1) _exit(126);
      continue;
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& terminal,
                       const std::string& outputPath, Launch launch) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> argv{CLI_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  const char* input = terminal.empty() ? "/dev/null" : terminal.c_str();
  const char* output = outputPath.empty() ? nullptr : outputPath.c_str();

  int out[2];
  int err[2];
  int stops[2] = {-1, -1};
  if (launch == Launch::kJob && (terminal.empty() || pipe(stops) != 0)) {
    ADD_FAILURE() << "a job needs a terminal and a pipe: " << errno;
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
      const int report = dup2(stops[1], 3);
      close_range(4, ~0U, 0);
      RunAsJob(STDIN_FILENO, report, argp.data());
    }
    close_range(3, ~0U, 0);
    execv(argp[0], argp.data());
    _exit(127);
  }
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
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) ADD_FAILURE() << "pidfd_open: " << errno;
}

CliProcess::~CliProcess() {
  if (jobPid_ > 0 && !status_) kill(jobPid_, SIGKILL);  // its shell ends with it
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {pidFd_, outFd_, errFd_, stopsFd_})
    if (fd >= 0) close(fd);
}

void CliProcess::Signal(int signal) {
  if (pid_ > 0 && !status_) kill(Pid(), signal);
}

void CliProcess::CloseStdout() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

void CliProcess::PauseStdout(bool paused) {
  stdoutPaused_ = paused;
  if (paused && outFd_ >= 0) fcntl(outFd_, F_SETPIPE_SZ, 4096);
}

bool CliProcess::ReadSome(int timeoutMs) {
  pollfd fds[3] = {
      {stdoutPaused_ ? -1 : outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {pidFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0 && status_) return false;
  int r = poll(fds, 3, timeoutMs);
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    int& fd = i == 0 ? outFd_ : errFd_;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (i == 0) stdoutBytes_ += static_cast<std::size_t>(n);
      if (i != 0 || !discardStdout_)
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }
  // The end is taken only once both pipes are at their end: all its output is read by then.
  if (fds[2].revents != 0 && outFd_ < 0 && errFd_ < 0 && !status_) {
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(pidFd_);
    pidFd_ = -1;
  }
  return true;
}

bool CliProcess::WaitForStop(int timeoutMs) {
  if (stopsFd_ < 0) return false;
  pollfd report{stopsFd_, POLLIN, 0};
  char stop = 0;
  return poll(&report, 1, timeoutMs) == 1 && read(stopsFd_, &stop, 1) == 1 && stop == 's';
}

template <class Done>
bool CliProcess::WaitUntil(Done done, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || status_) return done();
    if (!ReadSome(static_cast<int>(left.count()))) return done();
  }
  return true;
}

bool CliProcess::WaitForStdoutLines(std::size_t count, int timeoutMs) {
  return WaitUntil([&] { return StdoutLines().size() >= count; }, timeoutMs);
}

bool CliProcess::WaitForStderr(const std::string& text, std::size_t times, int timeoutMs) {
  return WaitUntil(
      [&] {
        std::size_t seen = 0;
        for (std::size_t at = 0; (at = err_.find(text, at)) != std::string::npos; at += text.size())
          ++seen;
        return seen >= times;
      },
      timeoutMs);
}

std::optional<int> CliProcess::WaitForExit(int timeoutMs) {
  WaitUntil([&] { return status_.has_value(); }, timeoutMs);
  return status_;
}

std::vector<std::string> CliProcess::StdoutLines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out_.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out_.substr(start, end - start));
  return lines;
}

}  // namespace test

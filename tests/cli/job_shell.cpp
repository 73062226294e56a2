/*
 * Plays a small job-control shell in a forked child, with the program under test as its only job
 * on a pseudo-terminal. The test sends one-byte commands down one pipe and gets framed reports
 * back on another; a third carries the job's stderr. On the test's side every wait goes through
 * ReadReport, which gathers stderr and queues reports in pending_, and Await picks the kind it
 * wants from that queue. The exit status, once reported, is kept and stops further signals to the
 * job.
 */
#include "job_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "support/exit_status.h"

namespace test {

namespace {

// A report: its kind, a length and that many bytes.
void Report(int fd, char kind, const void* bytes, std::uint32_t length) {
  // One byte of kind and four of length, in the machine's own byte order, as both ends are the
  // same program. A stop is 's', 4 and the four bytes of the signal number.
  char head[5];
  head[0] = kind;
  std::memcpy(head + 1, &length, sizeof length);
  if (write(fd, head, sizeof head) != sizeof head) _exit(125);
  if (length > 0 && write(fd, bytes, length) != static_cast<ssize_t>(length)) _exit(125);
}

// The shell, in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void RunShell(const char* terminal, bool background, int commands, int reports,
                           int err, char* const* argp) {
  // Nothing of the test's stays open in the shell (a pseudo-terminal master would keep its
  // line from hanging up): its own ends move out of the way first.
  dup2(commands, 100);
  dup2(reports, 101);
  dup2(err, 102);
  commands = 100;
  reports = 101;
  err = 102;
  // Closes the pipes' first descriptors and whatever else was inherited, leaving standard input,
  // output and error and the copies at 100 to 102.
  close_range(3, 99, 0);
  close_range(103, ~0U, 0);
  // A new session has no controlling terminal, which its leader needs in order to take one with
  // TIOCSCTTY.
  setsid();
  const int tty = open(terminal, O_RDWR);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
  dup2(tty, STDIN_FILENO);
  termios own{};
  tcgetattr(STDIN_FILENO, &own);
  signal(SIGTTOU, SIG_IGN);  // a shell hands the terminal over from outside the foreground
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  // Blocked before the fork, so that a change in the job waits for the signalfd however early it
  // comes.
  sigprocmask(SIG_BLOCK, &child, nullptr);
  const int children = signalfd(-1, &child, SFD_CLOEXEC);
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    // Done before the exec, so the program finds itself in the foreground from its first
    // instruction. It has to come while SIGTTOU is still ignored, as the new group is not yet the
    // foreground one.
    if (!background) tcsetpgrp(STDIN_FILENO, getpid());
    // Ignored and blocked signals outlast an exec; the program must start with the usual ones to
    // behave as it would under a real shell.
    signal(SIGTTOU, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &child, nullptr);
    dup2(err, STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    // The job must not hold the report pipe open, or the test would not see it end when the shell
    // goes.
    close_range(3, ~0U, 0);
    execv(argp[0], argp);
    _exit(127);
  }
  if (job < 0 || children < 0) _exit(126);
  setpgid(job, job);  // either side may come first
  if (!background) tcsetpgrp(STDIN_FILENO, job);
  // Sent once the group exists, so the test can signal the whole group from then on.
  Report(reports, 'p', &job, sizeof job);
  for (;;) {
    pollfd fds[2] = {{commands, POLLIN, 0}, {children, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      if (read(children, &info, sizeof info) < 0) _exit(125);
      int status = 0;
      pid_t changed;
      // Several changes can be merged into one SIGCHLD, so this asks until nothing is left.
      // WUNTRACED adds stops to the exits.
      while ((changed = waitpid(job, &status, WNOHANG | WUNTRACED)) == job) {
        if (WIFSTOPPED(status)) {
          // The terminal and its mode are taken back before the report, so once WaitForStop
          // returns the shell already has both.
          tcsetpgrp(STDIN_FILENO, getpgrp());
          tcsetattr(STDIN_FILENO, TCSADRAIN, &own);
          const int stop = WSTOPSIG(status);
          Report(reports, 's', &stop, sizeof stop);
          continue;
        }
        const int end = ExitStatus(status);
        Report(reports, 'x', &end, sizeof end);
        _exit(0);
      }
    }
    if (fds[0].revents == 0) continue;
    char command = 0;
    if (read(commands, &command, 1) != 1) _exit(0);  // the test has gone
    if (command == 'f') {
      // The terminal goes over before SIGCONT, so the job wakes up already in the foreground.
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
      Report(reports, 'k', nullptr, 0);
    } else if (command == 'b') {
      // Continued without the terminal, which stays the shell's.
      kill(-job, SIGCONT);
      Report(reports, 'k', nullptr, 0);
    } else if (command == 'r') {
      char line[256];
      const ssize_t n = read(STDIN_FILENO, line, sizeof line);
      Report(reports, 'l', line, n > 0 ? static_cast<std::uint32_t>(n) : 0);
    }
  }
}

}  // namespace

JobShell::JobShell(const std::vector<std::string>& args, bool background) {
  std::vector<std::string> argv{CLI_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  // Built before the fork, because the child may not allocate; the pointers lead into argv, which
  // stays alive through the call.
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  char name[256] = {};
  int terminal = -1;
  int commands[2], reports[2], err[2];
  if (openpty(&master_, &terminal, name, nullptr, nullptr) != 0 || pipe2(commands, O_CLOEXEC) ||
      pipe2(reports, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "openpty or pipes: " << errno;
    return;
  }
  // The shell keeps this mode for itself (it puts it back whenever the job stops); read here,
  // before the job can change it.
  tcgetattr(terminal, &shellMode_);
  close(terminal);  // the shell opens it by name, to make it its controlling terminal
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  shell_ = fork();
  if (shell_ == 0) {
    RunShell(name, background, commands[0], reports[1], err[1], argp.data());
  }
  // The test gives up the child's ends; holding a write end itself, it would never see the pipe
  // close.
  close(commands[0]);
  close(reports[1]);
  close(err[1]);
  commands_ = commands[1];
  reports_ = reports[0];
  errFd_ = err[0];
  if (shell_ < 0) {
    ADD_FAILURE() << "fork: " << errno;
    return;
  }
  if (auto job = Await('p', 10000); job && job->size() == sizeof job_)
    std::memcpy(&job_, job->data(), sizeof job_);
  else
    ADD_FAILURE() << "the shell did not start the job";
}

JobShell::~JobShell() {
  // Only while no exit is reported: after that the shell has reaped the job and its number may
  // belong to another process. SIGKILL also ends a stopped job.
  if (job_ > 0 && !status_) kill(-job_, SIGKILL);
  if (shell_ > 0) {
    kill(shell_, SIGKILL);
    int status = 0;
    waitpid(shell_, &status, 0);
  }
  for (int fd : {master_, commands_, reports_, errFd_})
    if (fd >= 0) close(fd);
}

void JobShell::Type(const std::string& keys) {
  ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

termios JobShell::Mode() const {
  termios mode{};
  tcgetattr(master_, &mode);
  return mode;
}

void JobShell::SignalJob(int signal) {
  // The negative number signals the job's whole group, as a shell does.
  if (job_ > 0 && !status_) kill(-job_, signal);
}

bool JobShell::ReadReport(int timeoutMs) {
  pollfd fds[2] = {{reports_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // One round of reading: true means something came, perhaps only stderr, so callers look again
  // for what they want; false means the time ran out or the shell has gone.
  if (poll(fds, 2, timeoutMs) <= 0) return false;
  if (fds[1].revents != 0) {
    char buffer[4096];
    const ssize_t n = read(errFd_, buffer, sizeof buffer);
    if (n > 0) {
      err_.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(errFd_);
      // poll skips a negative descriptor; a closed pipe left in the set would make every poll
      // return at once.
      errFd_ = -1;
    }
  }
  if (fds[0].revents == 0) return true;
  char head[5];
  std::uint32_t length = 0;
  if (read(reports_, head, sizeof head) != sizeof head) return false;  // the shell has gone
  std::memcpy(&length, head + 1, sizeof length);
  std::string payload(length, '\0');
  if (length > 0 && read(reports_, payload.data(), length) != static_cast<ssize_t>(length))
    return false;
  if (head[0] == 'x') {
    int end = 0;
    std::memcpy(&end, payload.data(), sizeof end);
    status_ = end;
  }
  pending_.emplace_back(head[0], std::move(payload));
  return true;
}

std::optional<std::string> JobShell::Await(char want, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole wait, so a steady flow of stderr cannot prolong it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looks at reports read earlier first, since another wait may have queued the one wanted.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->first == want) {
        std::string payload = std::move(it->second);
        pending_.erase(it);
        return payload;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !ReadReport(static_cast<int>(left))) return std::nullopt;
    // A stop nobody waits for is kept aside for OtherStops.
    if (want != 's' && !pending_.empty() && pending_.back().first == 's') {
      int stop = 0;
      std::memcpy(&stop, pending_.back().second.data(), sizeof stop);
      otherStops_.push_back(stop);
      pending_.pop_back();
    }
  }
}

bool JobShell::Command(char command) {
  // The 'k' comes after the shell has sent SIGCONT; it does not tell that the job has run yet.
  return write(commands_, &command, 1) == 1 && Await('k', 10000).has_value();
}

int JobShell::WaitForStop(int timeoutMs) {
  const auto stop = Await('s', timeoutMs);
  // 0 is no signal's number, so it stands for no stop in time.
  int signal = 0;
  if (stop && stop->size() == sizeof signal) std::memcpy(&signal, stop->data(), sizeof signal);
  return signal;
}

bool JobShell::Foreground() {
  return Command('f');
}

bool JobShell::Background() {
  return Command('b');
}

std::optional<std::string> JobShell::ReadLine(int timeoutMs) {
  if (write(commands_, "r", 1) != 1) return std::nullopt;
  return Await('l', timeoutMs);
}

bool JobShell::WaitForStderr(const std::string& text, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Searches all stderr since the start, so text that came before the call is found at once.
  while (err_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !ReadReport(static_cast<int>(left)))
      return err_.find(text) != std::string::npos;
  }
  return true;
}

std::optional<int> JobShell::WaitForExit(int timeoutMs) {
  // A status already seen, perhaps during another wait, is returned without waiting; nullopt means
  // the job has not been reported ended.
  if (!status_) Await('x', timeoutMs);
  return status_;
}

}  // namespace test

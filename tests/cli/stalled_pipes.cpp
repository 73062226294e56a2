/*
 * Runs the console program as a child process with its output on pipes, and feeds a serial line
 * from a thread of its own. The constructor forks and executes; after that the waits for text or
 * for the exit go through WaitUntil, which repeats ReadSome until a condition holds. ReadSome
 * polls the pipes and the child together, gathers output in out_ and err_ and records the end in
 * status_. A stalled pipe is left out of that poll, so its bytes stay in the kernel and the child
 * finds no room. No thread reads in the background: output and exit are noticed during a call.
 */
#include "stalled_pipes.h"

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

#include "support/exit_status.h"

namespace test {

namespace {

constexpr int kPage = 4096;

// A pipe of one page; full, its first page is filler the program's writes queue behind.
bool MakePipe(int fds[2], StalledPipes::Pipe kind) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (kind == StalledPipes::Pipe::kRead) return true;
  // The kernel may round the size up and returns what it set, so a system with larger pages fails
  // here instead of testing with a roomier pipe.
  if (fcntl(fds[1], F_SETPIPE_SZ, kPage) != kPage) return false;
  if (kind == StalledPipes::Pipe::kStalledFull) {
    const std::string filler(kPage, '#');
    // The pipe is empty and holds exactly one page, so this write fills it without blocking.
    if (write(fds[1], filler.data(), filler.size()) != kPage) return false;
  }
  return true;
}

}  // namespace

StalledPipes::StalledPipes(const std::vector<std::string>& args, Pipe out, Pipe err)
    : outStalled_(out != Pipe::kRead), errStalled_(err != Pipe::kRead) {
  std::vector<std::string> argv{CLI_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv, which must not change or go before execv.
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  int o[2], e[2];
  if (!MakePipe(o, out) || !MakePipe(e, err)) {
    ADD_FAILURE() << "pipes: " << errno;
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(o[1], STDOUT_FILENO);
    dup2(e[1], STDERR_FILENO);
    // Closes whatever else the child inherited, the test's own descriptors included; only 0, 1 and
    // 2 go on to the program.
    close_range(3, ~0U, 0);
    execv(argp[0], argp.data());
    _exit(127);
  }
  // While the parent held a write end, reading would never come to an end of file after the child
  // exits.
  close(o[1]);
  close(e[1]);
  outFd_ = o[0];
  errFd_ = e[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << errno;
    return;
  }
  // This descriptor turns readable when the child ends, so one poll can wait for output and exit
  // alike.
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) ADD_FAILURE() << "pidfd_open: " << errno;
}

StalledPipes::~StalledPipes() {
  // Once status_ is set the child has been reaped and its number may belong to another process, so
  // it must not be signalled.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {pidFd_, outFd_, errFd_})
    if (fd >= 0) close(fd);
}

void StalledPipes::Signal(int signal) {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

bool StalledPipes::ReadSome(int timeoutMs) {
  // poll skips negative descriptors and leaves their revents at 0: that is how a stalled or closed
  // pipe, or a child already reaped, drops out.
  pollfd fds[3] = {{outStalled_ ? -1 : outFd_, POLLIN, 0},
                   {errStalled_ ? -1 : errFd_, POLLIN, 0},
                   {status_ ? -1 : pidFd_, POLLIN, 0}};
  const int r = poll(fds, 3, timeoutMs);
  if (r <= 0) return r == 0 ? false : errno == EINTR;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    int& fd = i == 0 ? outFd_ : errFd_;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A pipe at its end would make every later poll return at once, so it is closed and taken
      // out.
      close(fd);
      fd = -1;
    }
  }
  if (fds[2].revents != 0) {
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) status_ = ExitStatus(status);
  }
  return true;
}

template <class Done>
bool StalledPipes::WaitUntil(Done done, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // The cast cuts off fractions: with 0.6 ms left this is 0, and the wait ends.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return done();
    if (!ReadSome(static_cast<int>(left)) && status_) return done();
  }
  return true;
}

bool StalledPipes::WaitForStderr(const std::string& text, int timeoutMs) {
  return WaitUntil([&] { return err_.find(text) != std::string::npos; }, timeoutMs);
}

bool StalledPipes::WaitForStdoutBytes(std::size_t count, int timeoutMs) {
  return WaitUntil([&] { return out_.size() >= count; }, timeoutMs);
}

bool StalledPipes::WaitForStdout(const std::function<bool(const std::string&)>& done,
                                 int timeoutMs) {
  return WaitUntil([&] { return done(out_); }, timeoutMs);
}

std::optional<int> StalledPipes::WaitForExit(int timeoutMs) {
  WaitUntil([&] { return status_.has_value(); }, timeoutMs);
  return status_;
}

// Polls without reading, so the pipe stays as full as it was. It suits a pipe that started empty:
// filler would satisfy it at once.
bool StalledPipes::WaitForStdoutWritten(int timeoutMs) {
  pollfd p{outFd_, POLLIN, 0};
  return outFd_ >= 0 && poll(&p, 1, timeoutMs) == 1;
}

// What is taken here goes to the caller alone and does not show up in Stderr().
std::string StalledPipes::TakeStderr() {
  std::string taken;
  for (;;) {
    pollfd p{errFd_, POLLIN, 0};
    if (errFd_ < 0 || poll(&p, 1, 0) != 1) return taken;
    char buffer[4096];
    const ssize_t n = read(errFd_, buffer, sizeof buffer);
    if (n <= 0) return taken;
    taken.append(buffer, static_cast<std::size_t>(n));
  }
}

Sender::Sender(int master, std::string bytes, bool repeat) {
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // The thread owns its copy of the bytes but only borrows the master, which must stay open until
  // the destructor has joined.
  thread_ = std::thread([this, master, bytes = std::move(bytes), repeat] {
    std::size_t at = 0;
    while (!stop_) {
      // Waits for room a little at a time, so a stop is seen even while the line holds.
      pollfd p{master, POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const std::size_t count = std::min<std::size_t>(bytes.size() - at, 4096);
      const ssize_t n = write(master, bytes.data() + at, count);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) break;
      sent_ += static_cast<std::size_t>(n);
      at += static_cast<std::size_t>(n);
      if (at == bytes.size()) {
        if (!repeat) break;
        at = 0;
      }
    }
    // Setting done_ under the mutex keeps a waiter from missing the wake-up between its check and
    // its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  });
}

Sender::~Sender() {
  stop_ = true;
  thread_.join();
}

bool Sender::WaitUntilSent(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; });
}

}  // namespace test

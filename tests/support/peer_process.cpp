/*
 * Runs a program with its stdout and stderr on one pipe, which a reader thread drains into output_
 * under mutex_. Each append, and the end of the pipe, notifies changed_; the waits sleep on it and
 * test the text gathered so far. End watches a pidfd for the exit, signals the process if it is
 * still running and reaps it, then gives the reader a bounded time to finish before stopping it
 * through an eventfd and joining it.
 */
#include "support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "support/exit_status.h"

extern char** environ;

namespace test {

namespace {

// How long the last output of a peer that has ended may take to be read to its end.
constexpr std::chrono::milliseconds kOutputEndLimit{2000};

// The tail of a peer's output, for a failure message.
std::string Tail(const std::string& output) {
  // An output of 4100 bytes is shown as "..." and its last 4000 bytes.
  constexpr std::size_t kShown = 4000;
  if (output.size() <= kShown) return output;
  return "..." + output.substr(output.size() - kShown);
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  name_ = argv.empty() ? "(nothing)" : argv[0];
  int pipeFds[2];
  // With O_CLOEXEC the child keeps neither pipe end under its own number, only the copies made
  // below as 1 and 2, since dup2 leaves the flag off a copy.
  if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go: while it is open, read never reports the end of the output,
  // and outputEnded_ would stay false.
  close(pipeFds[1]);
  out_ = pipeFds[0];
  if (pid_ > 0) {
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd_ < 0) ADD_FAILURE() << "pidfd_open for " << name_ << ": " << errno;
  }
  stopReading_ = eventfd(0, EFD_CLOEXEC);
  if (stopReading_ < 0) {
    ADD_FAILURE() << "eventfd: " << errno;
    return;
  }
  reader_ = std::thread([this] { ReadOutput(); });
}

PeerProcess::~PeerProcess() {
  End();
  for (int fd : {pidFd_, out_, stopReading_})
    if (fd >= 0) close(fd);
}

void PeerProcess::ReadOutput() {
  for (;;) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {stopReading_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // told to stop: what is not read now is not wanted
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that no write end is left open, neither the peer's nor one inherited by a process
    // it started.
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  outputEnded_ = true;
  changed_.notify_all();
}

std::string PeerProcess::Output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

::testing::AssertionResult PeerProcess::WaitUntil(
    const std::function<bool(const std::string&)>& done, int timeoutMs, const std::string& what) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The end of the output also ends the wait, as no more text can come. `done` runs with mutex_
  // held, so it must not call Output(), which locks the same mutex.
  changed_.wait_until(lock, deadline, [&] { return done(output_) || outputEnded_; });
  if (done(output_)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << name_ << ": waited for " << what
         << (outputEnded_ ? "; its output ended first"
                          : " for " + std::to_string(timeoutMs) + " ms in vain")
         << "; it printed:\n"
         << Tail(output_);
}

// By hand: std::regex trips a false warning in the sanitizer build.
::testing::AssertionResult PeerProcess::WaitForNumberAfter(const std::string& said, int timeoutMs,
                                                           std::string* number) {
  return WaitUntil(
      [&](const std::string& out) {
        const std::size_t at = out.find(said);
        if (at == std::string::npos) return false;
        const std::size_t from = at + said.size();
        const std::size_t to = out.find_first_not_of("0123456789", from);
        // Digits that reach the end of the text may be half a number: "listening 401" keeps
        // waiting, while "listening 40123\n" gives "40123".
        if (to == std::string::npos || to == from) return false;
        *number = out.substr(from, to - from);
        return true;
      },
      timeoutMs, "a number after '" + said + "'");
}

::testing::AssertionResult PeerProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  return WaitUntil(
      [&](const std::string& output) { return output.find(text) != std::string::npos; }, timeoutMs,
      "\"" + text + "\" in its output");
}

::testing::AssertionResult PeerProcess::WaitForOutputEnd(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outputEnded_; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << name_ << ": its output had not ended after " << timeoutMs << " ms; it printed:\n"
         << Tail(output_);
}

bool PeerProcess::WaitForProcessEnd(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A pidfd turns readable when the process ends but does not reap it, so End can still fetch
    // the status.
    pollfd p{pidFd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero, because poll takes a negative timeout as no limit. After EINTR the loop
    // works out the remaining time again.
    const int ready = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

PeerProcess::Ending PeerProcess::End(std::chrono::milliseconds grace) {
  if (ended_ || pid_ <= 0) return ending_;
  ended_ = true;
  if (pidFd_ >= 0) {
    // A zero limit only looks: a peer that has already ended gets no signal, and `killed` stays
    // false.
    if (!WaitForProcessEnd(std::chrono::milliseconds(0))) {
      kill(pid_, SIGTERM);
      if (!WaitForProcessEnd(grace)) {
        kill(pid_, SIGKILL);
        ending_.killed = true;
      }
    }
    // waitpid itself has no time limit, so it is called only once the pidfd shows that the process
    // has ended.
    if (WaitForProcessEnd(kReapLimit)) {
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) ending_.status = ExitStatus(status);
    } else {
      ADD_FAILURE() << name_ << " (pid " << pid_ << ") had not ended " << kReapLimit.count()
                    << " ms after SIGKILL; left unreaped";
    }
  } else {
    kill(pid_, SIGKILL);  // no way to wait with a bound: it cannot be asked nicely either
    ending_.killed = true;
  }
  // Its last words are read; a pipe still held open by something it started is not waited on.
  if (reader_.joinable()) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, kOutputEndLimit, [&] { return outputEnded_; });
    }
    // An eventfd takes an 8-byte integer; a nonzero one makes it readable, which wakes the reader
    // from its unlimited poll. If the reader has already finished, the write changes nothing for
    // it.
    const std::uint64_t one = 1;
    if (write(stopReading_, &one, sizeof one) != sizeof one)
      ADD_FAILURE() << "eventfd write: " << errno;
    reader_.join();
  }
  return ending_;
}

}  // namespace test

/*
 * Starts the child processes of a measurement, waits for them and totals the CPU time they or this
 * process used. A pid from StartWriter or Spawn is meant to end in Reap or ReapWithin, whose
 * rusage CpuSeconds turns into seconds. The /proc walk covers what rusage does not give: context
 * switches with one thread left out.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace bench {

std::string DefaultPattern() {
  std::string pattern(255, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i);
  return pattern;
}

pid_t StartWriter(int fd, std::size_t total, const std::string& pattern) {
  // Built before the fork: the child must not allocate (another thread may hold malloc's lock).
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += pattern;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::size_t sent = 0;
  while (sent < total) {
    // Resumes at the pattern byte where the last write stopped. After a short write of 1000 bytes
    // the offset is 1000 % 255 = 235, and byte 235 is the next one due.
    const std::size_t offset = sent % pattern.size();
    const ssize_t n =
        write(fd, chunk.data() + offset, std::min(chunk.size() - offset, total - sent));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // a non-blocking master
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n < 0) _exit(1);
    sent += static_cast<std::size_t>(n);
  }
  // _exit, not exit: the child must not flush stdio buffers or run exit handlers it inherited from
  // the parent.
  _exit(0);
}

pid_t Spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, int stderrFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  std::vector<std::string> copy = argv;
  std::vector<char*> raw;
  // The pointers lead into copy's strings, so copy must stay unchanged and alive until posix_spawn
  // returns.
  for (auto& a : copy) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

rusage Reap(pid_t pid, int* status) {
  int s = 0;
  rusage usage{};
  while (wait4(pid, &s, 0, &usage) < 0 && errno == EINTR) {
  }
  if (status) *status = s;
  return usage;
}

bool ReapWithin(pid_t pid, int timeoutMs, rusage* usage, int* status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    // A pidfd turns readable when its process ends, which gives the wait a time limit that wait4
    // does not have.
    pollfd p{pidfd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    close(pidfd);
    if (ready == 0) return false;
  }
  *usage = Reap(pid, status);
  return true;
}

bool ReadUntil(int fd, const std::string& text) {
  std::string seen;
  char c;
  // One byte per read, so nothing after the awaited text is taken from the descriptor.
  while (seen.find(text) == std::string::npos) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
    seen += c;
  }
  return true;
}

double CpuSeconds(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

long long ContextSwitchesExcept(pid_t exceptTid, int* threads) {
  long long total = 0;
  int counted = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == exceptTid) continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string key;
    // Word by word: once a key matches, its number is the next word.
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        long long value = 0;
        status >> value;
        total += value;
      }
    }
    ++counted;
  }
  closedir(dir);
  if (threads) *threads = counted;
  return total;
}

pid_t CurrentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

}  // namespace bench

/*
 * Starts ser2net on a device and finds out which TCP port the kernel gave it. The constructor
 * writes the configuration, watches the directory, spawns the server and waits for its pid file;
 * only then does it search /proc for the listening socket. port_ stays 0 when a step on that path
 * fails, and Started reports this. Kill ends and reaps the process, and the destructor calls it
 * before dir_, as a member, is removed.
 */
#include "support/ser2net_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace test {
namespace {

constexpr const char* kSer2net = "/usr/sbin/ser2net";
constexpr int kStartTimeoutMs = 20000;

}  // namespace

Ser2netServer::Ser2netServer(const std::string& devicePath, const std::string& accepter)
    : accepter_(accepter) {
  const std::string config = dir_.File("ser2net.yaml");
  const std::string pidFile = dir_.File("ser2net.pid");
  {
    // The inner block closes the stream at its end, so the whole configuration is on disk before
    // the server reads it.
    std::ofstream out(config);
    // Port 0: the kernel picks a free one, read back from /proc once it listens. "local":
    // a pseudo-terminal has no modem lines to wait for.
    const std::string stack = accepter.empty() ? "tcp" : accepter + ",tcp";
    out << "%YAML 1.1\n---\n"
        << "connection: &line\n"
        << "  accepter: " << stack << ",127.0.0.1,0\n"
        << "  connector: serialdev," << devicePath << ",9600n81,local\n"
        << "  options:\n"
        << "    kickolduser: true\n";
  }
  const int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotifyFd < 0) return;
  // Set before the spawn, as a pid file written before the watch existed would raise no event. The
  // two flags cover a file written in place and one renamed into the directory.
  inotify_add_watch(inotifyFd, dir_.Path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);

  const std::string output = dir_.File("ser2net.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Copying descriptor 1 instead of opening the file twice gives both streams one file offset, so
  // neither overwrites the other's text.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -n: stay in the foreground; -d: debug output to stdout; -u: no UUCP lock files.
  std::vector<std::string> argv = {kSer2net, "-n", "-d", "-u", "-c", config, "-P", pidFile};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kSer2net, &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ > 0) {
    // Without a pidfd this is -1, and the wait then ends only by the pid file, the time limit or a
    // poll error.
    const int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (WaitUntilListening(inotifyFd, exitFd, kStartTimeoutMs)) port_ = FindListeningPort();
    if (exitFd >= 0) close(exitFd);
  }
  close(inotifyFd);
}

Ser2netServer::~Ser2netServer() {
  Kill();
}

std::string Ser2netServer::Output() const {
  return ReadWholeFile(dir_.File("ser2net.out"));
}

std::string Ser2netServer::Url() const {
  return (accepter_.empty() ? "socket://127.0.0.1:" : "rfc2217://127.0.0.1:") +
         std::to_string(port_);
}

void Ser2netServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // A second Kill now returns at once rather than signal an id that may belong to another process.
  // port_ is kept, so Url still gives the address that was served.
  pid_ = -1;
}

bool Ser2netServer::WaitUntilListening(int inotifyFd, int exitFd, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The pid file appears after the accepter listens (or after it failed to, see the output).
    alignas(inotify_event) char events[4096];
    ssize_t n;
    // One read can return several events, and the loop goes on until the non-blocking descriptor
    // has no more.
    while ((n = read(inotifyFd, events, sizeof events)) > 0) {
      for (char* p = events; p < events + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0 && std::string(e->name) == "ser2net.pid") return true;
        // Events vary in length: a fixed header, then `len` bytes of name padded with nulls. The
        // step has to include that padding to land on the next header.
        p += sizeof(inotify_event) + e->len;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {exitFd, POLLIN, 0}};
    if (poll(fds, exitFd >= 0 ? 2 : 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      return false;
    }
    // When exitFd is -1, poll is given one entry and this revents keeps its initial 0.
    if (fds[1].revents & POLLIN) return false;  // it ended before it was ready
  }
}

std::uint16_t Ser2netServer::FindListeningPort() const {
  // The socket inodes the server holds, then the one of them that listens in /proc/net/tcp.
  std::vector<std::string> inodes;
  const std::string fdDir = "/proc/" + std::to_string(pid_) + "/fd";
  if (DIR* dir = opendir(fdDir.c_str())) {
    while (dirent* e = readdir(dir)) {
      char target[128];
      const std::string link = fdDir + "/" + e->d_name;
      // readlink adds no terminating null, so the string below is built from the returned length.
      ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
      if (len <= 0) continue;
      const std::string t(target, static_cast<std::size_t>(len));
      // Strips "socket:[" (8 characters) and the closing bracket: "socket:[12345]" has 14
      // characters, so substr(8, 5) gives "12345".
      if (t.rfind("socket:[", 0) == 0) inodes.push_back(t.substr(8, t.size() - 9));
    }
    closedir(dir);
  }
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // header
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state != "0A") continue;  // LISTEN
    for (const auto& mine : inodes) {
      if (mine != inode) continue;
      const std::size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      // The table holds address and port in hexadecimal: a local field of "0100007F:9C40" gives
      // port 40000.
      return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
  }
  // No listening socket was found; Started reads 0 as not started.
  return 0;
}

}  // namespace test

// The component end to end on pseudo-terminal pairs, beside the plainest readers and writers
// of the same kind of pair, in one run:
//   - receive throughput: `megabytes` MB written by a peer process into the master, read on
//     the slave by TSerialLine (into OnReceiveData), by a plain blocking read() loop, and by
//     a pyserial reader (Debian's /usr/bin/python3, 2048-byte reads). MB/s and the reading
//     process's CPU seconds per 100 MB (whole process: every thread of it);
//   - wake-ups per second of the component's threads with the port open and idle;
//   - delay from a burst's last byte to OnReceiveData, beside a poll() loop with the same
//     250 ms inter-byte deadline;
//   - delay from SendData to the byte's arrival at the far end, beside a plain write().
// Prints one table and asserts nothing. Usage: component_end_to_end [megabytes] [trials]
#include <comm/SerialLine.h>
#include <dirent.h>
#include <fcntl.h>
#include <platform/vcl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}
double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Cpu(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Cpu(u);
}

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
  }
}

// A pseudo-terminal pair; the slave is closed again so the reader under test opens it.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      std::perror("posix_openpt");
      std::exit(1);
    }
    slave = ptsname(master);
    MakeRaw(master);
    int s = open(slave.c_str(), O_RDWR | O_NOCTTY);  // keep the line up between openers
    MakeRaw(s);
    keepOpen = s;
  }
  ~Pty() {
    if (keepOpen >= 0) close(keepOpen);
    close(master);
  }
  int master = -1;
  int keepOpen = -1;
  std::string slave;
};

// The far end as its own process, so its CPU is never counted for the reader.
pid_t StartWriter(int master, std::size_t total) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<std::uint8_t> chunk(64 * 1024);
  // No 0xFF: a tty that marks line errors doubles it, and the readers compared differ there.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i % 255);
  std::size_t sent = 0;
  while (sent < total) {
    ssize_t n = write(master, chunk.data(), std::min(chunk.size(), total - sent));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) _exit(1);
    sent += static_cast<std::size_t>(n);
  }
  _exit(0);
}

void Reap(pid_t pid, rusage* usage = nullptr) {
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  if (usage) *usage = u;
}

struct Throughput {
  double mbPerSecond = 0;
  double cpuPer100Mb = 0;
};

Throughput ComponentReceive(std::size_t total) {
  Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.slave);
  line.SetBaudRate(115200);
  std::size_t got = 0;
  line.SetOnReceiveData([&](void*, std::uint16_t n) { got += n; });
  line.OpenPort();
  double cpu0 = SelfCpu();
  auto t0 = Clock::now();
  pid_t writer = StartWriter(pty.master, total);
  while (got < total) {
    Application->ProcessMessages();
    if (got >= total) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_ALLINPUT);
  }
  auto t1 = Clock::now();
  double cpu = SelfCpu() - cpu0;
  Reap(writer);
  line.ClosePort();
  Application->ProcessMessages();
  double mb = total / 1e6;
  return {mb / Seconds(t1 - t0), cpu * 100 / mb};
}

Throughput PlainReceive(std::size_t total) {
  Pty pty;
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  MakeRaw(fd);
  std::vector<char> buffer(2048);
  double cpu0 = SelfCpu();
  auto t0 = Clock::now();
  pid_t writer = StartWriter(pty.master, total);
  std::size_t got = 0;
  while (got < total) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  auto t1 = Clock::now();
  double cpu = SelfCpu() - cpu0;
  Reap(writer);
  close(fd);
  double mb = total / 1e6;
  return {mb / Seconds(t1 - t0), cpu * 100 / mb};
}

// Starts /usr/bin/python3 with `script`; its stdout comes back on *out.
pid_t StartPython(const std::string& script, const std::vector<std::string>& args, int* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  *out = fds[0];
  return pid;
}

bool ReadUntil(int fd, const std::string& text) {
  std::string seen;
  char c;
  while (seen.find(text) == std::string::npos) {
    if (read(fd, &c, 1) != 1) return false;
    seen += c;
  }
  return true;
}

const char* kPyserialReader =
    "import serial, sys\n"
    "total = int(sys.argv[2])\n"
    "s = serial.Serial(sys.argv[1], 115200, timeout=None)\n"
    "print('ready', flush=True)\n"
    "if total:\n"
    "    got = 0\n"
    "    while got < total:\n"
    "        got += len(s.read(min(2048, total - got)))\n"
    "print('done', flush=True)\n";

Throughput PyserialReceive(std::size_t total) {
  // Interpreter start-up, import and opening, measured alone and taken off.
  double startupCpu = 0;
  {
    Pty pty;
    int out = -1;
    pid_t py = StartPython(kPyserialReader, {pty.slave, "0"}, &out);
    ReadUntil(out, "done");
    rusage u{};
    Reap(py, &u);
    close(out);
    startupCpu = Cpu(u);
  }
  Pty pty;
  int out = -1;
  pid_t py = StartPython(kPyserialReader, {pty.slave, std::to_string(total)}, &out);
  if (py < 0 || !ReadUntil(out, "ready")) return {};
  auto t0 = Clock::now();
  pid_t writer = StartWriter(pty.master, total);
  ReadUntil(out, "done");
  auto t1 = Clock::now();
  rusage u{};
  Reap(py, &u);
  Reap(writer);
  close(out);
  double mb = total / 1e6;
  return {mb / Seconds(t1 - t0), (Cpu(u) - startupCpu) * 100 / mb};
}

// Context switches of every thread of this process but the calling one.
long OtherThreadsSwitches() {
  long sum = 0;
  const std::string self = std::to_string(gettid());
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string key;
    long value;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        status >> value;
        sum += value;
      }
    }
  }
  closedir(dir);
  return sum;
}

double IdleWakeupsPerSecond(double seconds) {
  Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.slave);
  line.OpenPort();
  Application->ProcessMessages();
  // Let the threads finish settling into their waits after their start reports.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT);
  long before = OtherThreadsSwitches();
  // The calling thread sleeps in the platform's wait; only the component's threads count.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(seconds * 1000), QS_ALLINPUT);
  long after = OtherThreadsSwitches();
  line.ClosePort();
  Application->ProcessMessages();
  return (after - before) / seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Delay from a burst's last byte written at the far end to OnReceiveData.
std::vector<double> ComponentBurstDelays(int trials) {
  Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.slave);
  int bursts = 0;
  Clock::time_point delivered;
  line.SetOnReceiveData([&](void*, std::uint16_t) {
    delivered = Clock::now();
    ++bursts;
  });
  line.OpenPort();
  std::vector<double> delays;
  for (int i = 0; i < trials; ++i) {
    const char burst[] = "0042.17 kg\r\n";
    auto sent = Clock::now();
    if (write(pty.master, burst, sizeof burst - 1) < 0) break;
    while (bursts <= i) {
      Application->ProcessMessages();
      if (bursts > i) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT);
    }
    delays.push_back(Millis(delivered - sent));
  }
  line.ClosePort();
  Application->ProcessMessages();
  return delays;
}

// The same burst read by a poll() loop that ends a burst after 250 ms without a byte.
std::vector<double> PollBurstDelays(int trials) {
  Pty pty;
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  MakeRaw(fd);
  std::vector<double> delays;
  char buffer[2048];
  for (int i = 0; i < trials; ++i) {
    const char burst[] = "0042.17 kg\r\n";
    auto sent = Clock::now();
    if (write(pty.master, burst, sizeof burst - 1) < 0) break;
    std::size_t got = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, got == 0 ? -1 : 250);
      if (r == 0) break;  // 250 ms without a byte: the burst is over
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    delays.push_back(Millis(Clock::now() - sent));
  }
  close(fd);
  return delays;
}

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 5000) == 1;
}

std::vector<double> SendDataDelays(int trials) {
  Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.slave);
  line.OpenPort();
  std::vector<double> delays;
  char c;
  for (int i = 0; i < trials; ++i) {
    const std::uint8_t enq = 0x05;
    auto t0 = Clock::now();
    line.SendData(&enq, 1);
    if (!WaitReadable(pty.master)) break;
    delays.push_back(Millis(Clock::now() - t0) * 1000);  // microseconds
    if (read(pty.master, &c, 1) != 1) break;
  }
  line.ClosePort();
  Application->ProcessMessages();
  return delays;
}

std::vector<double> PlainWriteDelays(int trials) {
  Pty pty;
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  MakeRaw(fd);
  std::vector<double> delays;
  char c;
  for (int i = 0; i < trials; ++i) {
    const char enq = 0x05;
    auto t0 = Clock::now();
    if (write(fd, &enq, 1) != 1) break;
    if (!WaitReadable(pty.master)) break;
    delays.push_back(Millis(Clock::now() - t0) * 1000);
    if (read(pty.master, &c, 1) != 1) break;
  }
  close(fd);
  return delays;
}

// The floor for any design that writes on a thread of its own: a condition-variable hand-off
// to a thread that then does the plain write().
std::vector<double> HandOffWriteDelays(int trials) {
  Pty pty;
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  MakeRaw(fd);
  std::mutex lock;
  std::condition_variable wake;
  int requested = 0;
  bool stop = false;
  std::thread writer([&] {
    int done = 0;
    for (;;) {
      std::unique_lock guard(lock);
      wake.wait(guard, [&] { return stop || requested > done; });
      if (stop) return;
      ++done;
      guard.unlock();
      const char enq = 0x05;
      if (write(fd, &enq, 1) != 1) return;
    }
  });
  std::vector<double> delays;
  char c;
  for (int i = 0; i < trials; ++i) {
    auto t0 = Clock::now();
    {
      std::lock_guard guard(lock);
      ++requested;
    }
    wake.notify_one();
    if (!WaitReadable(pty.master)) break;
    delays.push_back(Millis(Clock::now() - t0) * 1000);
    if (read(pty.master, &c, 1) != 1) break;
  }
  {
    std::lock_guard guard(lock);
    stop = true;
  }
  wake.notify_one();
  writer.join();
  close(fd);
  return delays;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int trials = argc > 2 ? std::atoi(argv[2]) : 25;
  const std::size_t total = megabytes * 1000 * 1000;
  signal(SIGPIPE, SIG_IGN);

  Throughput component = ComponentReceive(total);
  Throughput plain = PlainReceive(total);
  Throughput pyserial = PyserialReceive(total);
  double idle = IdleWakeupsPerSecond(5.0);
  std::vector<double> burst = ComponentBurstDelays(trials);
  std::vector<double> pollBurst = PollBurstDelays(trials);
  std::vector<double> send = SendDataDelays(trials);
  std::vector<double> plainSend = PlainWriteDelays(trials);
  std::vector<double> handOffSend = HandOffWriteDelays(trials);

  std::printf("component end to end, %zu MB, %d trials per delay\n\n", megabytes, trials);
  std::printf("| measure | component | plain read()/write()/poll() | pyserial | ratio |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| receive MB/s | %.1f | %.1f | %.1f | %.2f x plain |\n", component.mbPerSecond,
              plain.mbPerSecond, pyserial.mbPerSecond, component.mbPerSecond / plain.mbPerSecond);
  std::printf("| CPU s per 100 MB (reading process) | %.3f | %.3f | %.3f | %.2f x pyserial |\n",
              component.cpuPer100Mb, plain.cpuPer100Mb, pyserial.cpuPer100Mb,
              component.cpuPer100Mb / pyserial.cpuPer100Mb);
  std::printf("| idle wake-ups per s (open port) | %.2f | | | |\n", idle);
  std::printf("| burst to OnReceiveData, median ms | %.1f | %.1f (poll, 250 ms) | | max %.1f |\n",
              Median(burst), Median(pollBurst), Max(burst));
  std::printf("| SendData to far end, median us | %.0f | %.0f (write) | | %.2f x write |\n",
              Median(send), Median(plainSend), Median(send) / Median(plainSend));
  std::printf("| thread hand-off then write(), median us | | %.0f | | %.2f x write |\n",
              Median(handOffSend), Median(handOffSend) / Median(plainSend));
  return 0;
}

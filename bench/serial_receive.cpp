// Receive throughput of a port: 100 MB through a pseudo-terminal pair, read with overlapped
// 2048-byte reads (ReadFile / GetOverlappedResult, time-outs 250/0 as the component sets
// them), beside a plain blocking read() loop on the same pair in the same run.
//
// Prints MB/s and CPU seconds per 100 MB for the receiving side (process CPU minus the far
// end's writer thread). Usage: serial_receive [megabytes] [rounds]
#include <fcntl.h>
#include <platform/winapi.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

struct Figures {
  double mbPerSecond;
  double cpuPer100Mb;
};

// The far end: writes `total` bytes (no 0xFF, which the tty layer would double) to the master.
class Writer {
 public:
  Writer(int master, std::size_t total) {
    thread_ = std::thread([this, master, total] {
      std::vector<std::uint8_t> chunk(64 * 1024);
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i % 255);
      std::size_t sent = 0;
      while (sent < total) {
        ssize_t n = write(master, chunk.data(), std::min(chunk.size(), total - sent));
        if (n < 0) {
          if (errno == EINTR) continue;
          std::perror("write");
          std::exit(1);
        }
        sent += static_cast<std::size_t>(n);
      }
      cpu_ = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
  }
  double Join() {
    thread_.join();
    return cpu_;
  }

 private:
  std::thread thread_;
  double cpu_ = 0;
};

template <class ReadLoop>
Figures Measure(int master, std::size_t total, ReadLoop readLoop) {
  double cpu0 = ProcessCpu();
  auto t0 = std::chrono::steady_clock::now();
  Writer writer(master, total);
  std::size_t got = readLoop(total);
  auto t1 = std::chrono::steady_clock::now();
  double writerCpu = writer.Join();
  double cpu = ProcessCpu() - cpu0 - writerCpu;
  if (got != total) {
    std::fprintf(stderr, "received %zu of %zu bytes\n", got, total);
    std::exit(1);
  }
  double seconds = std::chrono::duration<double>(t1 - t0).count();
  double mb = total / 1e6;
  return {mb / seconds, cpu * 100.0 / mb};
}

std::size_t PlainLoop(int fd, std::size_t total) {
  std::vector<std::uint8_t> buffer(2048);
  std::size_t got = 0;
  while (got < total) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::size_t OverlappedLoop(HANDLE port, std::size_t total) {
  std::vector<std::uint8_t> buffer(2048);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::size_t got = 0;
  while (got < total) {
    DWORD n = 0;
    if (!ReadFile(port, buffer.data(), 2048, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) break;
      WaitForSingleObject(ov.hEvent, INFINITE);
      if (!GetOverlappedResult(port, &ov, &n, FALSE)) break;
    }
    got += n;
  }
  CloseHandle(ov.hEvent);
  return got;
}

Figures Median(std::vector<Figures> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Figures& a, const Figures& b) { return a.mbPerSecond < b.mbPerSecond; });
  Figures m = runs[runs.size() / 2];
  std::vector<double> cpu;
  for (auto& r : runs) cpu.push_back(r.cpuPer100Mb);
  std::sort(cpu.begin(), cpu.end());
  m.cpuPer100Mb = cpu[cpu.size() / 2];
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t total = megabytes * 1000 * 1000;

  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  close(slave);

  std::vector<Figures> plainRaw, plainSame, overlapped;
  for (int round = 0; round < rounds; ++round) {
    HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "CreateFileA(%s) failed: %u\n", name, GetLastError());
      return 1;
    }
    COMMTIMEOUTS timeouts{250, 0, 0, 0, 0};
    SetCommTimeouts(port, &timeouts);
    overlapped.push_back(
        Measure(master, total, [&](std::size_t n) { return OverlappedLoop(port, n); }));
    CloseHandle(port);

    // The port left the line as it runs it (raw, errors marked): the same settings.
    int fd = open(name, O_RDWR | O_NOCTTY);
    plainSame.push_back(Measure(master, total, [&](std::size_t n) { return PlainLoop(fd, n); }));
    // And as a plain program would set it: cfmakeraw, no error marking.
    termios t{};
    tcgetattr(fd, &t);
    termios saved = t;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    plainRaw.push_back(Measure(master, total, [&](std::size_t n) { return PlainLoop(fd, n); }));
    tcsetattr(fd, TCSANOW, &saved);
    close(fd);
  }

  Figures o = Median(overlapped), s = Median(plainSame), r = Median(plainRaw);
  std::printf("serial_receive: %zu MB per run, median of %d runs, 2048-byte reads\n", megabytes,
              rounds);
  std::printf("%-44s %10s %16s\n", "loop", "MB/s", "CPU s / 100 MB");
  std::printf("%-44s %10.1f %16.3f\n", "overlapped ReadFile, time-outs 250/0", o.mbPerSecond,
              o.cpuPer100Mb);
  std::printf("%-44s %10.1f %16.3f\n", "plain read(), same line settings", s.mbPerSecond,
              s.cpuPer100Mb);
  std::printf("%-44s %10.1f %16.3f\n", "plain read(), cfmakeraw", r.mbPerSecond, r.cpuPer100Mb);
  std::printf("overlapped / plain (same settings): throughput %.2fx, CPU %.2fx\n",
              o.mbPerSecond / s.mbPerSecond, o.cpuPer100Mb / s.cpuPer100Mb);
  close(master);
  return 0;
}

// What the platform's WriteFile costs on the calling thread: CALLS one-byte writes to a
// pseudo-terminal port, opened overlapped (each completed with GetOverlappedResult) and
// plain, beside the same plain write() on the slave in the same process, alternating, ROUNDS
// times. A peer process drains the master. Per call: wall time, and this process's CPU (every
// thread, so work handed to another thread counts too). Prints ratios, asserts nothing.
// Usage: serial_writefile_cost [CALLS] [ROUNDS]
#include <platform/winapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/process.h"
#include "common/pty.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> wallUs;  // per call
  std::vector<double> cpuUs;   // per call
};

// Runs `calls` of write() on a fresh pair whose master a peer process drains.
template <class Write>
void Measure(const bench::Pty& pty, int calls, Figures& figures, Write writeOne) {
  const pid_t drainer = fork();
  if (drainer == 0) {
    char buffer[4096];
    while (read(pty.Master(), buffer, sizeof buffer) > 0) {
    }
    _exit(0);
  }
  const double cpu0 = bench::ProcessCpuSeconds();
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!writeOne()) {
      bench::Shortfall("write %d of %d failed", i, calls);
      break;
    }
  }
  const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  const double cpu = (bench::ProcessCpuSeconds() - cpu0) * 1e6;
  kill(drainer, SIGKILL);
  bench::Reap(drainer);
  figures.wallUs.push_back(wall / calls);
  figures.cpuUs.push_back(cpu / calls);
}

const char kByte = 'x';

HANDLE OpenPort(const bench::Pty& pty, DWORD flags) {
  HANDLE port = CreateFileA(pty.Slave().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "CreateFileA(%s) failed: %u\n", pty.Slave().c_str(), GetLastError());
    std::exit(1);
  }
  return port;
}

void OverlappedRound(int calls, Figures& figures) {
  bench::Pty pty;
  HANDLE port = OpenPort(pty, FILE_FLAG_OVERLAPPED);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Measure(pty, calls, figures, [&] {
    DWORD n = 0;
    if (WriteFile(port, &kByte, 1, nullptr, &ov)) return true;
    return GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port, &ov, &n, TRUE) && n == 1;
  });
  CloseHandle(ov.hEvent);
  CloseHandle(port);
}

void PlainHandleRound(int calls, Figures& figures) {
  bench::Pty pty;
  HANDLE port = OpenPort(pty, 0);
  Measure(pty, calls, figures, [&] {
    DWORD n = 0;
    return WriteFile(port, &kByte, 1, &n, nullptr) && n == 1;
  });
  CloseHandle(port);
}

void PlainWriteRound(int calls, Figures& figures) {
  bench::Pty pty;
  const int fd = pty.OpenSlave();
  Measure(pty, calls, figures, [&] { return write(fd, &kByte, 1) == 1; });
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = static_cast<int>(bench::NumberArg(argc, argv, 1, 100000));
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 5));
  signal(SIGPIPE, SIG_IGN);

  Figures overlapped, plainHandle, plain;
  bench::RunRounds(rounds, {[&] { OverlappedRound(calls, overlapped); },
                            [&] { PlainHandleRound(calls, plainHandle); },
                            [&] { PlainWriteRound(calls, plain); }});

  std::printf(
      "one-byte writes to a pty port on the calling thread, %d calls a round, %d rounds\n\n", calls,
      rounds);
  bench::PrintHeader();
  auto wall = [](const Figures& f, const char* what) {
    return bench::Format("%.2f us a call%s (CPU %.2f us)", bench::Median(f.wallUs), what,
                         bench::Median(f.cpuUs));
  };
  bench::PrintRow("WriteFile, overlapped, on the calling thread / plain write()",
                  bench::SpreadOf(bench::Ratios(overlapped.wallUs, plain.wallUs)), rounds,
                  wall(overlapped, ""), wall(plain, " write()"), "");
  bench::PrintRow("WriteFile, plain handle / plain write()",
                  bench::SpreadOf(bench::Ratios(plainHandle.wallUs, plain.wallUs)), rounds,
                  wall(plainHandle, ""), wall(plain, " write()"), "");
  return bench::ExitStatus();
}

// Receive throughput of a port alone, without the component: MIB mebibytes written into a
// pseudo-terminal's master by a peer process, read with overlapped 2048-byte reads (ReadFile /
// GetOverlappedResult, time-outs 250/0 as the component sets them), beside a plain blocking
// read() loop on the same kind of pair, once with the line as a port leaves it and once after
// cfmakeraw, alternating, ROUNDS times. CPU is this process's (the writer is its own).
// Prints ratios, asserts nothing. Usage: serial_receive [MIB] [ROUNDS]
#include <fcntl.h>
#include <platform/winapi.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/process.h"
#include "common/pty.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;

using Figures = bench::ReceiveFigures;

template <class ReadLoop>
void Measure(const bench::Pty& pty, std::size_t total, Figures& figures, ReadLoop readLoop) {
  const double cpu0 = bench::ProcessCpuSeconds();
  const auto t0 = Clock::now();
  const pid_t writer = bench::StartWriter(pty.Master(), total);
  const std::size_t got = readLoop();
  const auto t1 = Clock::now();
  const double cpu = bench::ProcessCpuSeconds() - cpu0;
  bench::Reap(writer);
  if (got != total) bench::Shortfall("received %zu of %zu bytes", got, total);
  figures.Add(total, t1 - t0, cpu);
}

HANDLE OpenPort(const bench::Pty& pty) {
  HANDLE port = CreateFileA(pty.Slave().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "CreateFileA(%s) failed: %u\n", pty.Slave().c_str(), GetLastError());
    std::exit(1);
  }
  COMMTIMEOUTS timeouts{250, 0, 0, 0, 0};
  SetCommTimeouts(port, &timeouts);
  return port;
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

void OverlappedRound(std::size_t total, Figures& figures) {
  bench::Pty pty;
  HANDLE port = OpenPort(pty);
  Measure(pty, total, figures, [&] { return OverlappedLoop(port, total); });
  CloseHandle(port);
}

// The line as a port leaves it (opened and closed first), read by a plain loop.
void PortSettingsRound(std::size_t total, Figures& figures) {
  bench::Pty pty;
  CloseHandle(OpenPort(pty));
  const int fd = open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  Measure(pty, total, figures, [&] { return bench::ReadAll(fd, total); });
  close(fd);
}

void RawRound(std::size_t total, Figures& figures) {
  bench::Pty pty;
  const int fd = pty.OpenSlave();
  Measure(pty, total, figures, [&] { return bench::ReadAll(fd, total); });
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = bench::NumberArg(argc, argv, 1, 100);
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 5));
  const auto total = static_cast<std::size_t>(mib * (1 << 20));
  signal(SIGPIPE, SIG_IGN);

  Figures overlapped, portSettings, raw;
  bench::RunRounds(
      rounds, {[&] { OverlappedRound(total, overlapped); },
               [&] { PortSettingsRound(total, portSettings); }, [&] { RawRound(total, raw); }});

  std::printf("a port alone on a pty pair, 2048-byte reads, %.0f MiB a round, %d rounds\n\n", mib,
              rounds);
  bench::PrintHeader();
  auto rate = [](const Figures& f, const char* what) {
    return bench::Format("%.1f MiB/s%s", bench::Median(f.mibPerSecond), what);
  };
  auto cpu = [](const Figures& f, const char* what) {
    return bench::Format("%.3f CPU s / 100 MiB%s", bench::Median(f.cpuPer100Mib), what);
  };
  bench::PrintRow(
      "port alone: overlapped ReadFile (250/0) / plain read(), line as the port left it",
      bench::SpreadOf(bench::Ratios(overlapped.mibPerSecond, portSettings.mibPerSecond)), rounds,
      rate(overlapped, ""), rate(portSettings, " plain read()"), ">= 0.9x");
  bench::PrintRow(
      "port alone: CPU per 100 MiB, overlapped ReadFile / plain read()",
      bench::SpreadOf(bench::Ratios(overlapped.cpuPer100Mib, portSettings.cpuPer100Mib)), rounds,
      cpu(overlapped, ""), cpu(portSettings, " plain read()"), "<= 1.5x");
  bench::PrintRow("port alone: plain read(), line as the port left it / after cfmakeraw",
                  bench::SpreadOf(bench::Ratios(portSettings.mibPerSecond, raw.mibPerSecond)),
                  rounds, rate(portSettings, ""), rate(raw, " cfmakeraw"), "");
  return bench::ExitStatus();
}

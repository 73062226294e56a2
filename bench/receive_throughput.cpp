// Receive throughput and CPU of the component on a pseudo-terminal pair: MIB mebibytes
// written into the master by a peer process, read on the slave by TSerialLine into
// OnReceiveData, beside a plain blocking read() loop of 2048 bytes and a pyserial reader
// (/usr/bin/python3, python3-serial, read(2048)) on the same kind of pair, alternating, ROUNDS
// times. CPU is the reading process's, every thread of it; pyserial's interpreter start-up,
// measured alone each round, is taken off. Prints ratios to the plain loop, asserts nothing.
// Usage: receive_throughput [MIB] [ROUNDS]
#include <comm/SerialLine.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/pty.h"
#include "common/pump.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;

using Figures = bench::ReceiveFigures;

void Warn(const char* reader, std::size_t got, std::size_t total) {
  if (got != total) bench::Shortfall("%s received %zu of %zu bytes", reader, got, total);
}

void ComponentRound(std::size_t total, Figures& figures) {
  bench::Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.Slave());
  line.SetBaudRate(115200);
  std::size_t got = 0;
  line.SetOnReceiveData([&](void*, std::uint16_t n) { got += n; });
  line.OpenPort();
  const double cpu0 = bench::ProcessCpuSeconds();
  const auto t0 = Clock::now();
  const pid_t writer = bench::StartWriter(pty.Master(), total);
  bench::PumpUntil([&] { return got >= total; });
  const auto t1 = Clock::now();
  figures.Add(total, t1 - t0, bench::ProcessCpuSeconds() - cpu0);
  bench::Reap(writer);
  line.ClosePort();
  Application->ProcessMessages();
  Warn("TSerialLine", got, total);
}

void PlainRound(std::size_t total, Figures& figures) {
  bench::Pty pty;
  const int fd = pty.OpenSlave();
  const double cpu0 = bench::ProcessCpuSeconds();
  const auto t0 = Clock::now();
  const pid_t writer = bench::StartWriter(pty.Master(), total);
  const std::size_t got = bench::ReadAll(fd, total);
  const auto t1 = Clock::now();
  figures.Add(total, t1 - t0, bench::ProcessCpuSeconds() - cpu0);
  bench::Reap(writer);
  close(fd);
  Warn("plain read()", got, total);
}

const char* kPyserialReader =
    "import serial, sys\n"
    "total = int(sys.argv[2])\n"
    "s = serial.Serial(sys.argv[1], 115200, timeout=None)\n"
    "print('ready', flush=True)\n"
    "got = 0\n"
    "while got < total:\n"
    "    got += len(s.read(min(2048, total - got)))\n"
    "print('done', flush=True)\n";

// Runs the pyserial reader on a fresh pair; returns its CPU and the time from the writer's
// start to the reader's last byte.
double PyserialRun(std::size_t total, Clock::duration* elapsed) {
  bench::Pty pty;
  int out[2];
  if (pipe(out) != 0) return 0;
  const pid_t py = bench::Spawn(
      {"/usr/bin/python3", "-c", kPyserialReader, pty.Slave(), std::to_string(total)}, -1, out[1]);
  close(out[1]);
  if (py < 0 || !bench::ReadUntil(out[0], "ready")) {
    std::fprintf(stderr, "pyserial reader did not start (python3-serial installed?)\n");
    std::exit(1);
  }
  const auto t0 = Clock::now();
  const pid_t writer = total ? bench::StartWriter(pty.Master(), total) : -1;
  bench::ReadUntil(out[0], "done");
  if (elapsed) *elapsed = Clock::now() - t0;
  const rusage usage = bench::Reap(py);
  if (writer > 0) bench::Reap(writer);
  close(out[0]);
  return bench::CpuSeconds(usage);
}

void PyserialRound(std::size_t total, Figures& figures) {
  const double startup = PyserialRun(0, nullptr);  // start-up, import, open, alone
  Clock::duration elapsed{};
  const double cpu = PyserialRun(total, &elapsed);
  figures.Add(total, elapsed, cpu - startup);
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = bench::NumberArg(argc, argv, 1, 100);
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 5));
  const auto total = static_cast<std::size_t>(mib * (1 << 20));
  signal(SIGPIPE, SIG_IGN);

  Figures component, plain, pyserial;
  bench::RunRounds(rounds,
                   {[&] { ComponentRound(total, component); }, [&] { PlainRound(total, plain); },
                    [&] { PyserialRound(total, pyserial); }});

  std::printf("receive through a pty pair, %.0f MiB a reader a round, %d rounds\n\n", mib, rounds);
  bench::PrintHeader();
  auto mibs = [](const std::vector<double>& v) {
    return bench::Format("%.1f MiB/s", bench::Median(v));
  };
  auto cpu = [](const std::vector<double>& v) {
    return bench::Format("%.3f CPU s / 100 MiB", bench::Median(v));
  };
  bench::PrintRow("receive into OnReceiveData / plain read() loop",
                  bench::SpreadOf(bench::Ratios(component.mibPerSecond, plain.mibPerSecond)),
                  rounds, mibs(component.mibPerSecond), mibs(plain.mibPerSecond) + " plain read()",
                  ">= 0.95x median");
  bench::PrintRow("receive, pyserial read(2048) / plain read() loop",
                  bench::SpreadOf(bench::Ratios(pyserial.mibPerSecond, plain.mibPerSecond)), rounds,
                  mibs(pyserial.mibPerSecond), mibs(plain.mibPerSecond) + " plain read()", "");
  bench::PrintRow("CPU per 100 MiB receiving, OnReceiveData / plain read() loop",
                  bench::SpreadOf(bench::Ratios(component.cpuPer100Mib, plain.cpuPer100Mib)),
                  rounds, cpu(component.cpuPer100Mib), cpu(plain.cpuPer100Mib) + " plain read()",
                  "<= 1.5x");
  bench::PrintRow("CPU per 100 MiB receiving, pyserial / plain read() loop",
                  bench::SpreadOf(bench::Ratios(pyserial.cpuPer100Mib, plain.cpuPer100Mib)), rounds,
                  cpu(pyserial.cpuPer100Mib), cpu(plain.cpuPer100Mib) + " plain read()", "");
  return bench::ExitStatus();
}

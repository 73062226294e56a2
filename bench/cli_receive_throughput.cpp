// The console program receiving at a pseudo-terminal's full rate: `comunicacao-cli PORT >
// /dev/null` (its default text view) takes MIB mebibytes a peer process writes into the
// master, beside a plain blocking read() loop of 2048 bytes in a process of its own,
// alternating, ROUNDS times. Time runs from the peer's start until the reader took the last
// byte (the program: printed the last burst, told by --count); CPU is the
// reading process's, every thread of it, with the program's start and end (measured alone
// each round: opening, a hang-up, nothing received) taken off. Prints ratios, asserts nothing.
// Usage: cli_receive_throughput [MIB] [ROUNDS] [PROGRAM]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/pty.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBurst = 2048;  // the most one burst (one output line) holds

using Figures = bench::ReceiveFigures;

// One run of the program on a fresh pair: with `total` bytes (whole 2048-byte bursts) it ends
// at the last burst's line and *elapsed is the time from the writer's start until then; with
// none it ends at a hang-up. Returns its CPU seconds.
double ProgramRun(const std::string& program, std::size_t total, Clock::duration* elapsed) {
  bench::Pty pty;
  const int devNull = open("/dev/null", O_RDWR);
  std::vector<std::string> args = {program, "--speed=115200", "--send=x", pty.Slave()};
  if (total) args.push_back("--count=" + std::to_string(total / kBurst));
  const pid_t cli = bench::Spawn(args, devNull, devNull, devNull);
  close(devNull);
  // The byte it sends once the port is open says it is reading.
  char c;
  if (cli < 0 || !bench::WaitReadable(pty.Master(), 10000) || read(pty.Master(), &c, 1) != 1) {
    std::fprintf(stderr, "%s did not open %s\n", program.c_str(), pty.Slave().c_str());
    std::exit(1);
  }
  rusage usage{};
  if (total) {
    const auto t0 = Clock::now();
    bench::Reap(bench::StartWriter(pty.Master(), total));
    if (bench::ReapWithin(cli, 60000, &usage)) {
      *elapsed = Clock::now() - t0;
      return bench::CpuSeconds(usage);
    }
    std::fprintf(stderr, "%s did not end after %zu bursts\n", program.c_str(), total / kBurst);
    std::exit(1);
  }
  pty.HangUp();  // the program ends at the hang-up (and says so on its standard error)
  return bench::CpuSeconds(bench::Reap(cli));
}

void ProgramRound(const std::string& program, std::size_t total, Figures& figures) {
  const double alone = ProgramRun(program, 0, nullptr);
  Clock::duration elapsed{};
  const double cpu = ProgramRun(program, total, &elapsed);
  figures.Add(total, elapsed, cpu - alone);
}

void PlainRound(std::size_t total, Figures& figures) {
  bench::Pty pty;
  const int fd = pty.OpenSlave();
  const pid_t reader = fork();
  if (reader == 0) _exit(bench::ReadAll(fd, total) == total ? 0 : 1);
  close(fd);
  const auto t0 = Clock::now();
  const pid_t writer = bench::StartWriter(pty.Master(), total);
  int status = 0;
  const rusage usage = bench::Reap(reader, &status);
  const auto elapsed = Clock::now() - t0;
  bench::Reap(writer);
  if (status != 0) bench::Shortfall("plain read() loop came short");
  figures.Add(total, elapsed, bench::CpuSeconds(usage));
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = bench::NumberArg(argc, argv, 1, 100);
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 5));
  const std::string program = argc > 3 ? argv[3] : COMUNICACAO_CLI_PROGRAM;
  const std::size_t total = static_cast<std::size_t>(mib * (1 << 20)) / kBurst * kBurst;
  signal(SIGPIPE, SIG_IGN);

  Figures cli, plain;
  bench::RunRounds(rounds,
                   {[&] { ProgramRound(program, total, cli); }, [&] { PlainRound(total, plain); }});

  std::printf("comunicacao-cli > /dev/null on a pty pair, %.0f MiB a round, %d rounds\n\n", mib,
              rounds);
  bench::PrintHeader();
  bench::PrintRow("comunicacao-cli > /dev/null receiving / plain read() loop",
                  bench::SpreadOf(bench::Ratios(cli.mibPerSecond, plain.mibPerSecond)), rounds,
                  bench::Format("%.1f MiB/s", bench::Median(cli.mibPerSecond)),
                  bench::Format("%.1f MiB/s plain read()", bench::Median(plain.mibPerSecond)),
                  ">= 0.95x");
  bench::PrintRow(
      "comunicacao-cli > /dev/null CPU per 100 MiB / plain read() loop",
      bench::SpreadOf(bench::Ratios(cli.cpuPer100Mib, plain.cpuPer100Mib)), rounds,
      bench::Format("%.3f CPU s / 100 MiB", bench::Median(cli.cpuPer100Mib)),
      bench::Format("%.3f CPU s / 100 MiB plain read()", bench::Median(plain.cpuPer100Mib)),
      "<= 2x");
  return bench::ExitStatus();
}

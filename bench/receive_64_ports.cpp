// Many ports receiving at once in one process: PORTS (64) pseudo-terminal pairs, one
// TSerialLine each, all in this process and handled by its one user-interface thread, while
// one peer process per pair writes MIB/PORTS (256/64) mebibytes into its master; beside one C
// thread per pair doing a plain blocking read() loop of 2048 bytes, alternating, ROUNDS times.
// Aggregate throughput from the writers' start to the last byte taken. Prints the ratio,
// asserts nothing. Usage: receive_64_ports [MIB] [ROUNDS] [PORTS]
#include <comm/SerialLine.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/process.h"
#include "common/pty.h"
#include "common/pump.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;

double MibPerSecond(std::size_t bytes, Clock::duration elapsed) {
  return bytes / double(1 << 20) / std::chrono::duration<double>(elapsed).count();
}

double ComponentRound(int ports, std::size_t each) {
  std::vector<std::unique_ptr<bench::Pty>> ptys;
  std::vector<std::unique_ptr<TSerialLine>> lines;
  std::size_t got = 0;
  for (int i = 0; i < ports; ++i) {
    ptys.push_back(std::make_unique<bench::Pty>());
    auto line = std::make_unique<TSerialLine>(nullptr);
    line->SetCommPort(ptys.back()->Slave());
    line->SetBaudRate(115200);
    line->SetOnReceiveData([&](void*, std::uint16_t n) { got += n; });
    if (!line->OpenPort()) bench::Shortfall("port %d did not open", i);
    lines.push_back(std::move(line));
  }
  Application->ProcessMessages();
  const auto t0 = Clock::now();
  std::vector<pid_t> writers;
  for (auto& pty : ptys) writers.push_back(bench::StartWriter(pty->Master(), each));
  const std::size_t total = each * ports;
  bench::PumpUntil([&] { return got >= total; }, 120000);
  const double rate = MibPerSecond(total, Clock::now() - t0);
  for (pid_t writer : writers) bench::Reap(writer);
  for (auto& line : lines) line->ClosePort();
  Application->ProcessMessages();
  if (got != total) bench::Shortfall("TSerialLine x%d received %zu of %zu", ports, got, total);
  return rate;
}

double PlainRound(int ports, std::size_t each) {
  std::vector<std::unique_ptr<bench::Pty>> ptys;
  std::vector<int> fds;
  for (int i = 0; i < ports; ++i) {
    ptys.push_back(std::make_unique<bench::Pty>());
    fds.push_back(ptys.back()->OpenSlave());
  }
  const auto t0 = Clock::now();
  std::vector<pid_t> writers;
  for (auto& pty : ptys) writers.push_back(bench::StartWriter(pty->Master(), each));
  std::vector<std::thread> readers;
  for (int fd : fds) readers.emplace_back([fd, each] { bench::ReadAll(fd, each); });
  for (auto& reader : readers) reader.join();
  const double rate = MibPerSecond(each * ports, Clock::now() - t0);
  for (pid_t writer : writers) bench::Reap(writer);
  for (int fd : fds) close(fd);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = bench::NumberArg(argc, argv, 1, 256);
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 5));
  const int ports = static_cast<int>(bench::NumberArg(argc, argv, 3, 64));
  const auto each = static_cast<std::size_t>(mib * (1 << 20) / ports);
  signal(SIGPIPE, SIG_IGN);

  std::vector<double> component, plain;
  bench::RunRounds(rounds, {[&] { component.push_back(ComponentRound(ports, each)); },
                            [&] { plain.push_back(PlainRound(ports, each)); }});

  std::printf("%d pty pairs receiving at once, %.0f MiB in all a round, %d rounds\n\n", ports, mib,
              rounds);
  bench::PrintHeader();
  bench::PrintRow(
      bench::Format("%d ports receiving at once in one process / one C thread a port", ports),
      bench::SpreadOf(bench::Ratios(component, plain)), rounds,
      bench::Format("%.1f MiB/s in all", bench::Median(component)),
      bench::Format("%.1f MiB/s in all, threads", bench::Median(plain)), ">= 0.8x");
  return bench::ExitStatus();
}

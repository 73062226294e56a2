// Delay from a burst's last byte, written at the far end of a pseudo-terminal pair, to
// OnReceiveData (the component ends a burst after its 250 ms read interval), beside a poll()
// loop that ends a burst after 250 ms without a byte, alternating, ROUNDS rounds of TRIALS
// 12-byte bursts each; a round's figure is its median. Prints the ratio, the median and the
// longest delay, asserts nothing. Usage: burst_end_delay [TRIALS] [ROUNDS]
#include <comm/SerialLine.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/pty.h"
#include "common/pump.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kBurst[] = "0042.17 kg\r\n";

double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Appends each trial's delay to *all; returns the round's median.
double ComponentRound(int trials, std::vector<double>* all) {
  bench::Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.Slave());
  int bursts = 0;
  Clock::time_point delivered;
  line.SetOnReceiveData([&](void*, std::uint16_t) {
    delivered = Clock::now();
    ++bursts;
  });
  line.OpenPort();
  std::vector<double> delays;
  for (int i = 0; i < trials; ++i) {
    const auto sent = Clock::now();
    if (write(pty.Master(), kBurst, sizeof kBurst - 1) < 0) break;
    if (!bench::PumpUntil([&] { return bursts > i; }, 5000)) break;
    delays.push_back(Millis(delivered - sent));
  }
  line.ClosePort();
  Application->ProcessMessages();
  all->insert(all->end(), delays.begin(), delays.end());
  return bench::Median(delays);
}

double PollRound(int trials, std::vector<double>* all) {
  bench::Pty pty;
  const int fd = pty.OpenSlave(O_NONBLOCK);
  std::vector<double> delays;
  char buffer[2048];
  for (int i = 0; i < trials; ++i) {
    const auto sent = Clock::now();
    if (write(pty.Master(), kBurst, sizeof kBurst - 1) < 0) break;
    std::size_t got = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, got == 0 ? 5000 : 250) == 0) break;  // 250 ms without a byte: it ended
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    delays.push_back(Millis(Clock::now() - sent));
  }
  close(fd);
  all->insert(all->end(), delays.begin(), delays.end());
  return bench::Median(delays);
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = static_cast<int>(bench::NumberArg(argc, argv, 1, 8));
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 5));
  signal(SIGPIPE, SIG_IGN);

  std::vector<double> component, poll, componentAll, pollAll;
  bench::RunRounds(rounds, {[&] { component.push_back(ComponentRound(trials, &componentAll)); },
                            [&] { poll.push_back(PollRound(trials, &pollAll)); }});

  std::printf("burst end to delivery on a pty pair, %d bursts a round, %d rounds\n\n", trials,
              rounds);
  bench::PrintHeader();
  bench::PrintRow("burst end to OnReceiveData / poll() loop ending a burst at 250 ms",
                  bench::SpreadOf(bench::Ratios(component, poll)), rounds,
                  bench::Format("%.1f ms median, max %.1f ms", bench::Median(componentAll),
                                bench::Max(componentAll)),
                  bench::Format("%.1f ms median, max %.1f ms poll()", bench::Median(pollAll),
                                bench::Max(pollAll)),
                  "<= 251.5 ms median", 3);
  return 0;
}

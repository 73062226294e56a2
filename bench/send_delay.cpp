// Delay from handing over one byte to the far end's master being readable, on pseudo-terminal
// pairs: TSerialLine::SendData(1 byte), beside a bare condition-variable hand-off to a thread
// that then write()s (the floor of any design with a writing thread) and a plain write() on
// the caller's thread, alternating, ROUNDS rounds of TRIALS each; a round's figure is its
// median. Prints ratios, asserts nothing. Usage: send_delay [TRIALS] [ROUNDS]
#include <comm/SerialLine.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/pty.h"
#include "common/pump.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kEnq = 0x05;

// Median microseconds from send(), which hands over one byte, to the master readable. Between
// trials the calling thread handles its messages, as a user-interface thread would.
template <class Send>
double MedianDelay(int master, int trials, Send send) {
  std::vector<double> delays;
  char c;
  for (int i = 0; i < trials; ++i) {
    const auto t0 = Clock::now();
    send();
    if (!bench::WaitReadable(master)) break;
    delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (read(master, &c, 1) != 1) break;
    Application->ProcessMessages();
  }
  return bench::Median(delays);
}

double SendDataDelay(int trials) {
  bench::Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.Slave());
  line.OpenPort();
  Application->ProcessMessages();
  const std::uint8_t enq = kEnq;
  const double delay = MedianDelay(pty.Master(), trials, [&] { line.SendData(&enq, 1); });
  line.ClosePort();
  Application->ProcessMessages();
  return delay;
}

double PlainWriteDelay(int trials) {
  bench::Pty pty;
  const int fd = pty.OpenSlave();
  const double delay = MedianDelay(pty.Master(), trials, [&] {
    if (write(fd, &kEnq, 1) != 1) std::perror("write");
  });
  close(fd);
  return delay;
}

double HandOffDelay(int trials) {
  bench::Pty pty;
  const int fd = pty.OpenSlave();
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
      if (write(fd, &kEnq, 1) != 1) return;
    }
  });
  const double delay = MedianDelay(pty.Master(), trials, [&] {
    {
      std::lock_guard guard(lock);
      ++requested;
    }
    wake.notify_one();
  });
  {
    std::lock_guard guard(lock);
    stop = true;
  }
  wake.notify_one();
  writer.join();
  close(fd);
  return delay;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = static_cast<int>(bench::NumberArg(argc, argv, 1, 2000));
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 5));
  signal(SIGPIPE, SIG_IGN);

  std::vector<double> sendData, handOff, plain;
  bench::RunRounds(rounds, {[&] { sendData.push_back(SendDataDelay(trials)); },
                            [&] { handOff.push_back(HandOffDelay(trials)); },
                            [&] { plain.push_back(PlainWriteDelay(trials)); }});

  std::printf("one byte to the far end of a pty pair, median of %d trials a round, %d rounds\n\n",
              trials, rounds);
  bench::PrintHeader();
  auto us = [](const std::vector<double>& v) { return bench::Format("%.1f us", bench::Median(v)); };
  bench::PrintRow("SendData(1 byte) to far end readable / condition-variable hand-off + write()",
                  bench::SpreadOf(bench::Ratios(sendData, handOff)), rounds, us(sendData),
                  us(handOff) + " hand-off", "<= 1.15x");
  bench::PrintRow("SendData(1 byte) to far end readable / plain write()",
                  bench::SpreadOf(bench::Ratios(sendData, plain)), rounds, us(sendData),
                  us(plain) + " plain write()", "");
  bench::PrintRow("condition-variable hand-off + write() / plain write()",
                  bench::SpreadOf(bench::Ratios(handOff, plain)), rounds, us(handOff),
                  us(plain) + " plain write()", "");
  return 0;
}

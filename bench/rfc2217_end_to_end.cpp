// The component over rfc2217:// to Debian's ser2net on loopback, beside socket:// to the same
// ser2net forwarding raw TCP and beside the component on the pseudo-terminal opened directly,
// in one run:
//   - receive throughput: `megabytes` MB written into the pty master by a peer process and
//     read by TSerialLine into OnReceiveData (through ser2net, or straight from the slave);
//   - send throughput: `megabytes` MB given to SendData in 65535-byte blocks, read at the master;
//   - ENQ round trip: SendData of ENQ, the far end answers a 12-byte burst at once, until
//     OnReceiveData (which includes the 250 ms interval that ends a burst), TRIALS times; and
//     the one-way part, SendData to the ENQ's arrival at the far end.
// Prints one table and asserts nothing. Usage: rfc2217_end_to_end [megabytes] [trials]
#include <comm/SerialLine.h>
#include <platform/vcl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "common/pump.h"
#include "common/stats.h"
#include "support/pty_pair.h"
#include "support/ser2net_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}
double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// How the component reaches the pty: through ser2net speaking RFC 2217, through ser2net
// forwarding raw TCP (socket://), or directly.
enum class Via { kRfc2217, kRawTcp, kDirect };

// One line under test: the pty, and ser2net in front of it unless direct.
struct Line {
  explicit Line(Via via) {
    if (via != Via::kDirect) {
      server = std::make_unique<test::Ser2netServer>(pty.SlavePath(),
                                                     via == Via::kRfc2217 ? "telnet(rfc2217)" : "");
      if (!server->Started()) {
        std::fprintf(stderr, "ser2net did not start: %s\n", server->Output().c_str());
        std::exit(1);
      }
    }
  }
  std::string Name() const { return server ? server->Url() : pty.SlavePath(); }
  test::PtyPair pty;
  std::unique_ptr<test::Ser2netServer> server;
};

double ReceiveMbPerSecond(Via via, std::size_t total) {
  Line l(via);
  TSerialLine line(nullptr);
  line.SetCommPort(l.Name());
  line.SetBaudRate(115200);
  std::size_t got = 0;
  line.SetOnReceiveData([&](void*, std::uint16_t n) { got += n; });
  line.OpenPort();
  const auto t0 = Clock::now();
  pid_t writer = bench::StartWriter(l.pty.MasterFd(), total);
  bench::PumpUntil([&] { return got >= total; });
  const auto t1 = Clock::now();
  bench::Reap(writer);
  line.ClosePort();
  Application->ProcessMessages();
  return total / 1e6 / Seconds(t1 - t0);
}

double SendMbPerSecond(Via via, std::size_t total) {
  Line l(via);
  TSerialLine line(nullptr);
  line.SetCommPort(l.Name());
  line.SetBaudRate(115200);
  line.OpenPort();
  std::vector<std::uint8_t> block(65535);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i % 251);
  const auto t0 = Clock::now();
  std::thread far([&] { l.pty.Receive(total, 10000); });
  for (std::size_t queued = 0; queued < total; queued += block.size()) {
    const auto n = static_cast<std::uint16_t>(std::min(block.size(), total - queued));
    line.SendData(block.data(), n);
  }
  far.join();
  const auto t1 = Clock::now();
  line.ClosePort();
  Application->ProcessMessages();
  return total / 1e6 / Seconds(t1 - t0);
}

struct RoundTrip {
  double toFarEndUs = 0;
  double toOnReceiveDataMs = 0;
};

RoundTrip EnqRoundTrip(Via via, int trials) {
  Line l(via);
  TSerialLine line(nullptr);
  line.SetCommPort(l.Name());
  int bursts = 0;
  line.SetOnReceiveData([&](void*, std::uint16_t) { ++bursts; });
  line.OpenPort();
  std::atomic<long long> arrivedNs{0};
  std::atomic<bool> stop{false};
  const int master = l.pty.MasterFd();
  std::thread far([&] {
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char c;
      if (read(master, &c, 1) != 1) return;
      arrivedNs = Clock::now().time_since_epoch().count();
      const char reply[] = "0042.17 kg\r\n";
      if (write(master, reply, sizeof reply - 1) < 0) return;
    }
  });
  std::vector<double> oneWay, round;
  for (int i = 0; i < trials; ++i) {
    const std::uint8_t enq = 0x05;
    const auto t0 = Clock::now();
    line.SendData(&enq, 1);
    bench::PumpUntil([&] { return bursts > i; });
    const auto t1 = Clock::now();
    oneWay.push_back(Micros(Clock::time_point(Clock::duration(arrivedNs.load())) - t0));
    round.push_back(Micros(t1 - t0) / 1000);
  }
  stop = true;
  far.join();
  line.ClosePort();
  Application->ProcessMessages();
  return {bench::Median(oneWay), bench::Median(round)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const int trials = argc > 2 ? std::atoi(argv[2]) : 25;
  const std::size_t total = megabytes * 1000 * 1000;
  signal(SIGPIPE, SIG_IGN);

  const Via vias[] = {Via::kRfc2217, Via::kRawTcp, Via::kDirect};
  double rx[3], tx[3];
  RoundTrip rt[3];
  for (int i = 0; i < 3; ++i) {
    rx[i] = ReceiveMbPerSecond(vias[i], total);
    tx[i] = SendMbPerSecond(vias[i], total);
    rt[i] = EnqRoundTrip(vias[i], trials);
  }

  std::printf(
      "component over rfc2217:// and socket:// (ser2net, loopback) and over the pty "
      "itself, %zu MB, %d round trips\n\n",
      megabytes, trials);
  std::printf(
      "| measure | rfc2217:// via ser2net | socket:// via ser2net | pty direct | "
      "rfc2217 / direct |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| receive MB/s | %.1f | %.1f | %.1f | %.2f x |\n", rx[0], rx[1], rx[2],
              rx[0] / rx[2]);
  std::printf("| send MB/s | %.1f | %.1f | %.1f | %.2f x |\n", tx[0], tx[1], tx[2], tx[0] / tx[2]);
  std::printf("| SendData(ENQ) to the far end, median us | %.0f | %.0f | %.0f | %.2f x |\n",
              rt[0].toFarEndUs, rt[1].toFarEndUs, rt[2].toFarEndUs,
              rt[0].toFarEndUs / rt[2].toFarEndUs);
  std::printf("| ENQ to OnReceiveData of the answer, median ms | %.1f | %.1f | %.1f | +%.1f ms |\n",
              rt[0].toOnReceiveDataMs, rt[1].toOnReceiveDataMs, rt[2].toOnReceiveDataMs,
              rt[0].toOnReceiveDataMs - rt[2].toOnReceiveDataMs);
  return 0;
}

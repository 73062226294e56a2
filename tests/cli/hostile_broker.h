// Brokers that break the rules, for the --mqtt tests: a scripted MQTT peer (python3) on a free
// port of 127.0.0.1 that takes the program's CONNECT and SUBSCRIBE like a broker, then does
// what its mode says:
//   qos2    PUBLISHes QoS 2 messages to PREFIX/tx, never releasing them (no PUBREL)
//   flood   PUBLISHes QoS 1 messages to PREFIX/tx without end and reads nothing more
//   big     PUBLISHes one 200 MiB message to PREFIX/tx
//   stray   PUBLISHes to three topics never subscribed, then "yes\n" to PREFIX/tx
//   silent  sends nothing and reads nothing more, through a small receive buffer
// It prints "subscribed" once the program's subscription is answered.
//
// And a watch on another process's peak resident memory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "support/peer_process.h"

namespace test {

class HostileBroker {
 public:
  HostileBroker(const std::string& mode, const std::string& prefix);
  std::string Url() const;  // mqtt://127.0.0.1:PORT/PREFIX
  bool WaitFor(const std::string& text, int timeoutMs = 10000) {
    return process_->WaitForOutput(text, timeoutMs);
  }
  std::string Output() const { return process_->Output(); }

 private:
  std::string prefix_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
};

// Samples VmHWM of `pid` every 2 ms until it ends or the watch goes; a process that passes
// `killKib` is killed there (SIGKILL), so a test of a bound that does not hold fails without
// taking the machine's memory with it.
class PeakWatch {
 public:
  PeakWatch(pid_t pid, std::uint64_t killKib);
  ~PeakWatch();
  std::uint64_t PeakKib() const { return peakKib_; }
  bool Killed() const { return killed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peakKib_{0};
  std::atomic<bool> killed_{false};
  std::thread thread_;
};

}  // namespace test

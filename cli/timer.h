// A monotonic-clock timer as a descriptor the event loop watches (timerfd).
#pragma once

#include <chrono>
#include <cstdint>

namespace cli {

class Timer {
 public:
  Timer();  // disarmed
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  int Fd() const { return fd_; }
  // First expiry after `first`, then every `interval` (zero: once).
  void Arm(std::chrono::nanoseconds first, std::chrono::nanoseconds interval = {});
  void Disarm();
  // Expiries since the last call (0 when it has not fired: the descriptor is non-blocking).
  std::uint64_t Take();

 private:
  int fd_ = -1;
};

}  // namespace cli

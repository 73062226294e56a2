/*
 * Wraps one timerfd: arming and disarming replace its setting, and expiries gather in the kernel
 * until a read collects them, so a loop can poll the descriptor.
 */
#include "timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace cli {

namespace {

timespec ToTimespec(std::chrono::nanoseconds d) {
  // Splitting keeps tv_nsec below one second, as the kernel requires: 1.5 s becomes 1 and
  // 500000000.
  timespec t{};
  t.tv_sec = static_cast<time_t>(d.count() / 1000000000);
  t.tv_nsec = static_cast<long>(d.count() % 1000000000);
  return t;
}

}  // namespace

Timer::Timer() {
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("timerfd_create: ") + std::strerror(errno));
}

Timer::~Timer() {
  close(fd_);
}

void Timer::Arm(std::chrono::nanoseconds first, std::chrono::nanoseconds interval) {
  itimerspec setting{};
  // An all-zero first expiry would disarm the timer instead of firing at once.
  setting.it_value = ToTimespec(first.count() > 0 ? first : std::chrono::nanoseconds(1));
  setting.it_interval = ToTimespec(interval);
  timerfd_settime(fd_, 0, &setting, nullptr);
}

void Timer::Disarm() {
  itimerspec setting{};
  timerfd_settime(fd_, 0, &setting, nullptr);
  Take();
}

std::uint64_t Timer::Take() {
  std::uint64_t expiries = 0;
  ssize_t n;
  // A read hands over the whole count and resets it; with nothing expired it fails with EAGAIN,
  // which ends the loop and gives 0.
  do {
    n = read(fd_, &expiries, sizeof expiries);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof expiries) ? expiries : 0;
}

}  // namespace cli

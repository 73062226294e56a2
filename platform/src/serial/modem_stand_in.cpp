// The test's stand-in for a UART's modem lines (platform/testing.h). A TIOCMIWAIT here sleeps
// in poll() on an eventfd of its own, woken by each change: a real system call, so the port's
// stop signal interrupts it as it would the driver's wait.
#include "serial/modem_stand_in.h"

#include <platform/testing.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace platform::testing {

struct ModemLineStandIn::Impl final : serial::tty::ModemIo {
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  DWORD inputs = 0;
  int cts = 0, dsr = 0, rng = 0, dcd = 0;  // always counted; shown only when countsShown
  bool countsShown = true;
  bool dtr = true, rts = true, breakOn = false;
  bool hungUp = false;
  std::map<unsigned long, std::deque<int>> failures;
  std::vector<int> waiters;  // the eventfds of the waits blocked here
  int waiting = 0, begun = 0;

  // mu held.
  int FailureOf(unsigned long request) {
    if (hungUp) return EIO;
    auto it = failures.find(request);
    if (it == failures.end() || it->second.empty()) return 0;
    const int error = it->second.front();
    it->second.pop_front();
    return error;
  }
  void Count(DWORD lines) {
    if (lines & MS_CTS_ON) ++cts;
    if (lines & MS_DSR_ON) ++dsr;
    if (lines & MS_RING_ON) ++rng;
    if (lines & MS_RLSD_ON) ++dcd;
    WakeWaiters();
  }
  void WakeWaiters() {
    const std::uint64_t one = 1;
    for (int fd : waiters) {
      while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    changed.notify_all();
  }

  int SetControl(int, serial::ControlLine line, bool on) override {
    std::lock_guard lock(mu);
    unsigned long request = 0;
    if (line == serial::ControlLine::kBreak) {
      request = on ? TIOCSBRK : TIOCCBRK;
    } else {
      request = on ? TIOCMBIS : TIOCMBIC;
    }
    if (int e = FailureOf(request)) return e;
    (line == serial::ControlLine::kDtr ? dtr
                                       : (line == serial::ControlLine::kRts ? rts : breakOn)) = on;
    changed.notify_all();
    return 0;
  }

  int Read(int, serial::tty::ModemSnapshot* now) override {
    std::lock_guard lock(mu);
    if (int e = FailureOf(TIOCMGET)) return e;
    serial::tty::ModemSnapshot s;
    s.status = inputs;
    s.counted = countsShown;
    if (countsShown) {
      s.cts = cts;
      s.dsr = dsr;
      s.rng = rng;
      s.dcd = dcd;
    }
    *now = s;
    return 0;
  }

  int WaitForChange(int, DWORD events) override {
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return errno;
    std::unique_lock lock(mu);
    ++begun;
    changed.notify_all();
    int result = FailureOf(TIOCMIWAIT);
    if (result == 0) {
      // Like the driver: a change counts only after the call began.
      const int was[4] = {cts, dsr, rng, dcd};
      const auto changedSince = [&] {
        return ((events & EV_CTS) && cts != was[0]) || ((events & EV_DSR) && dsr != was[1]) ||
               ((events & EV_RING) && rng != was[2]) || ((events & EV_RLSD) && dcd != was[3]);
      };
      waiters.push_back(wake);
      ++waiting;
      changed.notify_all();
      while (true) {
        if (hungUp) {
          result = EIO;
          break;
        }
        if (changedSince()) break;
        lock.unlock();
        pollfd p{wake, POLLIN, 0};
        const int ready = poll(&p, 1, -1);
        const int error = errno;
        lock.lock();
        if (ready < 0 && error == EINTR) {
          result = EINTR;
          break;
        }
        std::uint64_t drained;
        while (read(wake, &drained, sizeof drained) < 0 && errno == EINTR) {
        }
      }
      waiters.erase(std::find(waiters.begin(), waiters.end(), wake));
      --waiting;
      changed.notify_all();
    }
    lock.unlock();
    close(wake);
    return result;
  }
};

namespace {

std::mutex g_installedMu;
std::shared_ptr<ModemLineStandIn::Impl> g_installed;

}  // namespace

ModemLineStandIn::ModemLineStandIn() : impl_(std::make_shared<Impl>()) {
  std::lock_guard lock(g_installedMu);
  g_installed = impl_;
}

ModemLineStandIn::~ModemLineStandIn() {
  std::lock_guard lock(g_installedMu);
  if (g_installed == impl_) g_installed.reset();
}

void ModemLineStandIn::SetInputs(DWORD modemStatus) {
  std::lock_guard lock(impl_->mu);
  const DWORD now = modemStatus & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
  const DWORD changed = impl_->inputs ^ now;
  impl_->inputs = now;
  impl_->Count(changed);
}

void ModemLineStandIn::Pulse(DWORD modemStatus) {
  std::lock_guard lock(impl_->mu);
  // On and off again: two changes each.
  impl_->Count(modemStatus);
  impl_->Count(modemStatus);
}

void ModemLineStandIn::ShowCounts(bool shown) {
  std::lock_guard lock(impl_->mu);
  impl_->countsShown = shown;
}

void ModemLineStandIn::FailNext(unsigned long request, int errnoValue) {
  std::lock_guard lock(impl_->mu);
  impl_->failures[request].push_back(errnoValue);
}

void ModemLineStandIn::HangUp() {
  std::lock_guard lock(impl_->mu);
  impl_->hungUp = true;
  impl_->WakeWaiters();
}

bool ModemLineStandIn::Dtr() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dtr;
}
bool ModemLineStandIn::Rts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->rts;
}
bool ModemLineStandIn::Break() const {
  std::lock_guard lock(impl_->mu);
  return impl_->breakOn;
}
int ModemLineStandIn::Waiting() const {
  std::lock_guard lock(impl_->mu);
  return impl_->waiting;
}
int ModemLineStandIn::WaitsBegun() const {
  std::lock_guard lock(impl_->mu);
  return impl_->begun;
}
bool ModemLineStandIn::WaitForWaiting(int count, DWORD timeoutMs) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->waiting == count; });
}

bool ModemLineStandIn::WaitForWaitsBegun(int count, DWORD timeoutMs) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->begun >= count; });
}

}  // namespace platform::testing

namespace platform::serial::tty {

std::shared_ptr<ModemIo> InstalledModemStandIn() {
  std::lock_guard lock(testing::g_installedMu);
  return testing::g_installed;
}

}  // namespace platform::serial::tty

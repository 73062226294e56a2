#include "serial/modem_watcher.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace platform::serial {
namespace {

// A real-time signal nothing else of ours uses; its handler does nothing, it only interrupts.
int StopSignal() {
  return SIGRTMIN + 2;
}

void Interrupted(int) {}

void InstallStopHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked ioctl must end
    sigaction(StopSignal(), &action, nullptr);
  });
}

}  // namespace

ModemWatcher::ModemWatcher(std::shared_ptr<tty::ModemIo> io, int fd, std::function<void()> heard)
    : io_(std::move(io)), fd_(fd), heard_(std::move(heard)) {}

ModemWatcher::~ModemWatcher() {
  Stop();
}

bool ModemWatcher::Start(DWORD events) {
  if (!canWait_) return true;
  if (thread_.joinable() && !stop_ && events == events_) {
    std::lock_guard lock(mu_);
    if (!exited_) return true;  // already listening for these
  }
  Stop();
  InstallStopHandler();
  stop_ = false;
  exited_ = false;
  events_ = events;
  try {
    thread_ = std::thread(&ModemWatcher::Run, this, events);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ModemWatcher::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  Join();
}

void ModemWatcher::Join() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mu_);
    // Sent again only when one came before the thread entered the ioctl.
    while (!exited_) {
      pthread_kill(thread_.native_handle(), StopSignal());
      ended_.wait_for(lock, std::chrono::milliseconds(5), [&] { return exited_; });
    }
  }
  thread_.join();
}

void ModemWatcher::Run(DWORD events) {
  // A thread made by one that blocks the signal would inherit that, and never be stopped.
  sigset_t stopSignal;
  sigemptyset(&stopSignal);
  sigaddset(&stopSignal, StopSignal());
  pthread_sigmask(SIG_UNBLOCK, &stopSignal, nullptr);
  while (!stop_) {
    const int error = io_->WaitForChange(fd_, events);
    if (error == 0) {
      heard_();
    } else if (error == ENOTTY || error == EINVAL) {
      canWait_ = false;  // the driver has no such wait: changes are seen at each look only
      break;
    } else if (error != EINTR) {
      break;  // the line is gone (EIO): the port learns it from its own descriptor
    }
  }
  std::lock_guard lock(mu_);
  exited_ = true;
  ended_.notify_all();
}

}  // namespace platform::serial

// Hears of a tty's modem-line changes. TIOCMIWAIT blocks and has no poll() event, so it runs in
// a thread of its own, and only between Start and Stop: while a wait for modem-line events is
// pending. Stop sends that thread a signal whose handler is installed without SA_RESTART, so
// the ioctl ends with EINTR, and joins it; the thread never takes a lock of the port's, so it
// ends at once. It also ends when the driver reports the line gone (EIO) or cannot wait.
//
// A signal that lands between the thread's look at its stop flag and its entry into the ioctl
// would be lost; so Stop sends it again, a few milliseconds apart, until the thread has ended.
// That happens only while stopping: a watch with no change costs no wake-up at all.
//
// Thread rules: Start, Stop and the destructor from one thread at a time (the port's, under its
// lock); `heard` runs on the watcher's thread and must take no lock of the port's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/tty_modem.h"

namespace platform::serial {

class ModemWatcher {
 public:
  ModemWatcher(std::shared_ptr<tty::ModemIo> io, int fd, std::function<void()> heard);
  ~ModemWatcher();
  ModemWatcher(const ModemWatcher&) = delete;
  ModemWatcher& operator=(const ModemWatcher&) = delete;

  // Listens for changes of these lines (EV_* bits). False when no thread could be made. The
  // driver that cannot wait makes it a no-op from then on (CanWait).
  bool Start(DWORD events);
  void Stop();  // returns once the thread has ended
  bool CanWait() const { return canWait_.load(); }

 private:
  void Run(DWORD events);
  void Join();

  const std::shared_ptr<tty::ModemIo> io_;
  const int fd_;
  const std::function<void()> heard_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> canWait_{true};
  std::thread thread_;
  DWORD events_ = 0;  // what the running thread listens for

  std::mutex mu_;
  std::condition_variable ended_;
  bool exited_ = false;  // the thread has left its loop
};

}  // namespace platform::serial

// The line session's host on the console program's event loop: the steady clock, timers as
// timerfd descriptors the loop watches, and directory watches as inotify descriptors.
//
// Thread rules (checked by the loop): its loop's thread only.
#pragma once

#include <session/host.h>

#include "event_loop.h"

namespace cli {

class LoopHost : public session::SteadyClock,
                 public session::TimerFactory,
                 public session::FileSystemPaths {
 public:
  explicit LoopHost(EventLoop& loop) : loop_(loop) {}

  session::Host host{*this, *this, *this};

  std::unique_ptr<session::Timer> MakeTimer(std::function<void()> onFire) override;
  // A directory that cannot be watched (gone meanwhile, or unreadable) is said to have
  // changed once a second, so the session looks again for the nearest one that can.
  std::unique_ptr<session::DirectoryWatch> WatchDirectory(const std::string& directory,
                                                          std::function<void()> onChange) override;

 private:
  EventLoop& loop_;
};

}  // namespace cli

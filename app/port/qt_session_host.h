// The line session's host in the window: the steady clock, Qt timers and Qt's file watcher,
// all on the user-interface thread's event loop. What a callback throws (a box the session's
// record asks for, after a reconnection) goes to the exception box, never into Qt.
//
// Thread rules: user-interface thread only.
#pragma once

#include <session/host.h>

class QtSessionHost : public session::SteadyClock,
                      public session::TimerFactory,
                      public session::FileSystemPaths {
 public:
  session::Host host{*this, *this, *this};

  std::unique_ptr<session::Timer> MakeTimer(std::function<void()> onFire) override;
  std::unique_ptr<session::DirectoryWatch> WatchDirectory(const std::string& directory,
                                                          std::function<void()> onChange) override;
};

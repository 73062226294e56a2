// The line session's host in the window: the steady clock, Qt timers and Qt's file watcher,
// all on the user-interface thread's event loop. What a callback throws (a box the session's
// record asks for, after a reconnection) goes to the exception box, never into Qt.
//
// Thread rules: user-interface thread only.
#pragma once

#include <session/host.h>

class QtSessionHost : public session::Clock,
                      public session::TimerFactory,
                      public session::PathWatcher {
 public:
  session::Host host{*this, *this, *this};

  session::Time Now() const override;
  std::unique_ptr<session::Timer> MakeTimer(std::function<void()> onFire) override;
  std::unique_ptr<session::DirectoryWatch> WatchDirectory(const std::string& directory,
                                                          std::function<void()> onChange) override;
  bool Exists(const std::string& path) const override;
  bool IsDirectory(const std::string& path) const override;
};

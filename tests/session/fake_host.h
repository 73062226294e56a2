// A host the test moves by hand: its clock stands still until Advance, which fires the timers
// that fall due on the way, each at its own time; its file system is a set of names the test
// adds and removes, and a change in a directory is said when the test says so.
#pragma once

#include <session/host.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sessiontest {

class FakeHost : public session::Clock, public session::TimerFactory, public session::PathWatcher {
 public:
  FakeHost();
  ~FakeHost() override;

  session::Host host{*this, *this, *this};

  session::Time Now() const override { return now_; }
  // Moves the clock on by `by`, firing each timer due up to then in the order of their times
  // (those armed for 0 at once). A timer a callback arms within the span fires in it too.
  void Advance(std::chrono::nanoseconds by);
  void RunDue() { Advance(std::chrono::nanoseconds(0)); }
  // Moves the clock on by `by` with the loop busy: what falls due meanwhile fires at the next
  // Advance (or RunDue), after whatever the test does first.
  void Jump(std::chrono::nanoseconds by) { now_ += by; }
  // How many timers are armed now, and the time the next one fires at (Now() when none).
  std::size_t ArmedTimers() const;
  session::Time NextDue() const;

  std::unique_ptr<session::Timer> MakeTimer(std::function<void()> onFire) override;

  std::unique_ptr<session::DirectoryWatch> WatchDirectory(const std::string& directory,
                                                          std::function<void()> onChange) override;
  bool Exists(const std::string& path) const override;
  bool IsDirectory(const std::string& path) const override;
  void AddPath(const std::string& path) { paths_.insert(path); }
  void AddDirectory(const std::string& path) { directories_.insert(path); }
  void Remove(const std::string& path);
  // Says to every watch of `directory` that it changed.
  void Change(const std::string& directory);
  std::vector<std::string> WatchedDirectories() const;

 private:
  class FakeTimer;
  class FakeWatch;
  friend class FakeTimer;
  friend class FakeWatch;

  session::Time now_{std::chrono::hours(1)};
  std::list<FakeTimer*> timers_;
  std::uint64_t armings_ = 0;  // orders timers due at the same time by their arming
  std::list<FakeWatch*> watches_;
  std::set<std::string> paths_;
  std::set<std::string> directories_;
};

}  // namespace sessiontest

// What a line session needs from the program it runs in: the time, timers and a watch on the
// file system. The session has no event loop of its own; the front end gives it these, made
// on its loop (the window's Qt timers and file watcher, the console program's timerfd and
// inotify descriptors), and tests give it fakes they move by hand.
//
// Thread rules: every call comes from the session's owner thread, and every callback must run
// there too (from the owner's event loop, never from inside the call that armed it).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace session {

// A monotonic time: the time since an arbitrary, fixed start.
using Time = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

// One single-shot timer. Destroying it disarms it. Its callback may arm it again.
class Timer {
 public:
  virtual ~Timer() = default;
  // Fires once, `after` from now; 0 or less: as soon as the owner's loop comes round. Arming
  // an armed timer moves its time.
  virtual void Arm(std::chrono::nanoseconds after) = 0;
  virtual void Disarm() = 0;
  virtual bool Armed() const = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  // A disarmed timer that calls `onFire` when it fires.
  virtual std::unique_ptr<Timer> MakeTimer(std::function<void()> onFire) = 0;
};

// One directory watched. Destroying it ends the watch, from inside its own callback too.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
};

class PathWatcher {
 public:
  virtual ~PathWatcher() = default;
  // Calls `onChange` after something in `directory` changed: an entry came, went, was renamed
  // or had its attributes changed, or the directory itself went.
  virtual std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& directory,
                                                         std::function<void()> onChange) = 0;
  // Whether `path` names something now (links followed: a dangling link is not there).
  virtual bool Exists(const std::string& path) const = 0;
  virtual bool IsDirectory(const std::string& path) const = 0;
};

// The steady clock, and the file system's own answers to Exists and IsDirectory, as every
// real host has them; a host adds its timers and its way of watching a directory.
class SteadyClock : public Clock {
 public:
  Time Now() const override;
};

class FileSystemPaths : public PathWatcher {
 public:
  bool Exists(const std::string& path) const override;
  bool IsDirectory(const std::string& path) const override;
};

// The three together, as a session takes them. They outlive every session given them; any
// number of sessions may share them.
struct Host {
  Clock& clock;
  TimerFactory& timers;
  PathWatcher& paths;
};

}  // namespace session

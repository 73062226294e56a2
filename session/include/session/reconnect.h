// Reopening a port after a hang-up, by one policy for every front end:
//
// - What is reopened: the device's /dev/serial/by-id name where it has one (an adapter
//   replugged may come back as another ttyUSBn, and another adapter may take the old one),
//   else the name opened (a device path, a link such as socat's link=, a URL).
// - Not reopened: /dev/pts/N. The kernel gives a pseudo-terminal's number to the next one
//   opened, so after a hang-up that name is some other program's terminal.
// - A name with a path (a node, a link; "COMn" is /dev/ttyS<n-1>) is watched for its return:
//   its directory, or the nearest one above it that exists (/dev/serial/by-id goes away with
//   the last USB adapter), through the host's path watcher. A try comes when the path is
//   there; when it still does not open (udev may not have given the node its group yet), a
//   few quick tries follow (kQuickTries, kFirst doubling), then only the directory's next
//   change brings another. Nothing runs while nothing changes.
// - A name with no path to watch (socket://, rfc2217://, a simulated device) is tried on a
//   back-off (Backoff).
//
// Thread rules: its session's owner thread only.
#pragma once

#include <session/host.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace session {

// The name that opens the same device again (see above). Call it while the device is there.
std::string ReopenNameFor(const std::string& port);

// Why `name` is not reopened after a hang-up.
enum class ReopenRefusal : std::uint8_t {
  kNone,
  kPseudoTerminalByNumber,  // /dev/pts/N
};
ReopenRefusal ReopenRefusalFor(const std::string& name);

// The path whose coming back is watched for `name`; empty when it has none (a URL, a name
// without '/', other than COMn).
std::string PathToWatch(const std::string& name);

// Delays between tries for a name with no path: 100 ms, doubling up to 5 s, then every 5 s.
// They start again from 100 ms only after a connection that lasted kSettled: one that hangs up
// at once (two clients a server hands the port to in turn, each kicking the other off) goes
// on from the delay it had reached, so the two slow down to a try every 5 s instead of
// kicking each other five times a second.
class Backoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{100};
  static constexpr std::chrono::milliseconds kMax{5000};
  static constexpr std::chrono::seconds kSettled{10};

  // The port opened (the first opening or a reopening) at `when`.
  void Connected(Time when) { connectedAt_ = when; }
  // The line hung up at `when`: the delay before the first try.
  std::chrono::milliseconds HungUp(Time when);
  // The delay before the next try, after one that failed.
  std::chrono::milliseconds Next();

 private:
  std::chrono::milliseconds next_ = kFirst;
  Time connectedAt_{};
};

// Says when a port that hung up is worth trying again (`due`, from the host's loop).
class Reconnector {
 public:
  // Quick tries after a failed one while the path is there, before waiting for a change.
  static constexpr int kQuickTries = 5;
  static constexpr std::chrono::milliseconds kFirstQuickDelay = Backoff::kFirst;

  Reconnector(const Host& host, std::function<void()> due);
  ~Reconnector();

  void Connected(Time when) { backoff_.Connected(when); }
  // Starts waiting for `name` after a hang-up at `when`; `due` may come at the loop's next
  // round when its path is there already.
  void Start(const std::string& name, Time when);
  // The try that followed `due` failed.
  void Failed();
  void Stop();
  bool Watching() const { return watching_; }

  // For tests and diagnostics: the path watched (empty: tries on the back-off), the directory
  // watched, whether a try is on its way.
  const std::string& Path() const { return path_; }
  const std::string& WatchedDirectory() const { return watchedDirectory_; }
  bool TryPending() const;

 private:
  void WatchNearestDirectory();
  void OnChange();
  void DueIfThere();
  void ArmQuickTry();

  Host host_;
  std::function<void()> due_;
  std::unique_ptr<Timer> timer_;
  std::unique_ptr<DirectoryWatch> watch_;
  std::string path_;
  std::string watchedDirectory_;
  bool watching_ = false;
  int quickTriesLeft_ = 0;
  std::chrono::milliseconds quickDelay_ = kFirstQuickDelay;
  Backoff backoff_;
};

}  // namespace session

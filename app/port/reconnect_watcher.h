// Tells the window when a port that hung up is worth opening again, with no polling while
// nothing changes.
//
// A device path (a node, a /dev/serial/by-id link, a link such as socat's link=) is watched
// through inotify on its directory, or on the nearest directory above it that exists
// (/dev/serial/by-id itself goes away with the last USB adapter): Due() comes when the name
// is there again. When an opening after Due() still fails (udev may not have given the node
// its group yet), a few quick tries follow, 100 ms doubling, and then only the next change of
// the directory brings another. A name with no path to watch (socket://, rfc2217://, a
// simulated device) gets tries instead: Due() at 100 ms, doubling up to 5 s, then every 5 s
// until Stop(). "COMn" is watched as the device it opens, /dev/ttyS<n-1>.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class ReconnectWatcher : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{100};
  static constexpr std::chrono::milliseconds kMaxDelay{5000};
  // Quick tries after a failed opening while the path is there, before waiting for a change.
  static constexpr int kQuickTries = 5;

  explicit ReconnectWatcher(QObject* parent = nullptr);

  // Starts watching for `name`; Due() may come at once when the name is there already.
  void Watch(const QString& name);
  // The opening that followed Due() failed.
  void TryAgainLater();
  void Stop();
  bool Watching() const { return watching_; }
  // The path whose coming back is watched for `name`; empty when there is none.
  static QString PathToWatch(const QString& name);
  // For tests and diagnostics: the directories watched, whether a try is on its way, and the
  // delay the next try after a failure will wait.
  QStringList WatchedDirectories() const { return files_.directories(); }
  bool TimerActive() const { return timer_.isActive(); }
  std::chrono::milliseconds NextDelay() const { return delay_; }

 signals:
  void Due();

 private:
  void ArmDirectoryWatch();
  void OnDirectoryChanged();
  void SayDueIfThere();
  void StartTimer();

  QFileSystemWatcher files_;
  QTimer timer_;
  QString path_;  // empty: tries on the timer only
  bool watching_ = false;
  int quickTriesLeft_ = 0;
  std::chrono::milliseconds delay_ = kFirstDelay;
};

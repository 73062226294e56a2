#include "port/reconnect_watcher.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

ReconnectWatcher::ReconnectWatcher(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (watching_) emit Due();
  });
  connect(&files_, &QFileSystemWatcher::directoryChanged, this,
          &ReconnectWatcher::OnDirectoryChanged);
}

QString ReconnectWatcher::PathToWatch(const QString& name) {
  static const QRegularExpression com(QStringLiteral(R"(^(?:\\\\\.\\)?COM([1-9][0-9]*)$)"),
                                      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = com.match(name);
  if (m.hasMatch()) return QStringLiteral("/dev/ttyS%1").arg(m.captured(1).toInt() - 1);
  if (name.contains(QStringLiteral("://")) || !name.contains(u'/')) return {};
  return name;
}

void ReconnectWatcher::Watch(const QString& name) {
  Stop();
  path_ = PathToWatch(name);
  watching_ = true;
  delay_ = kFirstDelay;
  quickTriesLeft_ = kQuickTries;
  if (path_.isEmpty()) {
    StartTimer();
    return;
  }
  ArmDirectoryWatch();
  SayDueIfThere();
}

void ReconnectWatcher::TryAgainLater() {
  if (!watching_) return;
  if (path_.isEmpty()) {
    StartTimer();
    return;
  }
  // The name is there but did not open: a few quick tries, then the directory's next change.
  if (QFileInfo::exists(path_) && quickTriesLeft_ > 0) {
    --quickTriesLeft_;
    StartTimer();
  }
}

void ReconnectWatcher::Stop() {
  watching_ = false;
  timer_.stop();
  const QStringList dirs = files_.directories();
  if (!dirs.isEmpty()) files_.removePaths(dirs);
}

void ReconnectWatcher::StartTimer() {
  timer_.start(delay_);
  delay_ = std::min(delay_ * 2, kMaxDelay);
}

// Watches the name's directory, or the nearest one above it that exists, and nothing else.
void ReconnectWatcher::ArmDirectoryWatch() {
  QString dir = QFileInfo(path_).absolutePath();
  while (!QFileInfo(dir).isDir()) {
    const QString up = QFileInfo(dir).absolutePath();
    if (up == dir) break;
    dir = up;
  }
  const QStringList watched = files_.directories();
  if (watched == QStringList{dir}) return;
  if (!watched.isEmpty()) files_.removePaths(watched);
  files_.addPath(dir);
}

void ReconnectWatcher::OnDirectoryChanged() {
  if (!watching_) return;
  ArmDirectoryWatch();  // a directory on the way may have appeared, or gone
  quickTriesLeft_ = kQuickTries;
  delay_ = kFirstDelay;
  SayDueIfThere();
}

void ReconnectWatcher::SayDueIfThere() {
  // From the event loop: the receiver opens the port, which must not run inside Watch().
  if (QFileInfo::exists(path_) && !timer_.isActive()) timer_.start(0);
}

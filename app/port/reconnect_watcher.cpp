/*
 * Joins the window to the session's reconnector, turning Qt strings into standard ones and the
 * reconnector's callback into the Due() signal.
 */
#include "port/reconnect_watcher.h"

// host_ must stay declared before reconnector_, which is handed its host while being built.
ReconnectWatcher::ReconnectWatcher(QObject* parent)
    : QObject(parent), reconnector_(host_.host, [this] { emit Due(); }) {}

QString ReconnectWatcher::PathToWatch(const QString& name) {
  return QString::fromStdString(session::PathToWatch(name.toStdString()));
}

void ReconnectWatcher::Watch(const QString& name) {
  reconnector_.Start(name.toStdString(), host_.Now());
}

void ReconnectWatcher::TryAgainLater() {
  reconnector_.Failed();
}

void ReconnectWatcher::Connected() {
  reconnector_.Connected(host_.Now());
}

void ReconnectWatcher::Stop() {
  reconnector_.Stop();
}

QStringList ReconnectWatcher::WatchedDirectories() const {
  const std::string& dir = reconnector_.WatchedDirectory();
  if (dir.empty()) return {};
  return {QString::fromStdString(dir)};
}

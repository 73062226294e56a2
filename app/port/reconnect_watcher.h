// Tells the window when a port that hung up is worth opening again, by the line session's
// policy (session/reconnect.h): a device path's directory watched, with a few quick tries
// after each change; a name with no path tried on a back-off. Due() comes from the event loop.
//
// Thread rules: user-interface thread only.
#pragma once

#include <session/reconnect.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include "port/qt_session_host.h"

class ReconnectWatcher : public QObject {
  Q_OBJECT
 public:
  explicit ReconnectWatcher(QObject* parent = nullptr);

  // Starts watching for `name`; Due() may come at the loop's next round when it is there.
  void Watch(const QString& name);
  // The opening that followed Due() failed.
  void TryAgainLater();
  // The port opened (the back-off starts afresh after a connection that lasted).
  void Connected();
  void Stop();
  bool Watching() const { return reconnector_.Watching(); }
  // The path whose coming back is watched for `name`; empty when there is none.
  static QString PathToWatch(const QString& name);
  // For tests and diagnostics: the directories watched and whether a try is on its way.
  QStringList WatchedDirectories() const;
  bool TimerActive() const { return reconnector_.TryPending(); }

 signals:
  void Due();

 private:
  QtSessionHost host_;
  session::Reconnector reconnector_;
};

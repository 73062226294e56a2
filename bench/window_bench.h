// What the window's benchmarks share: the window's process set up as the program does it, the
// process's resident memory and a plain wait in the event loop.
#pragma once

#include <platform/vcl.h>

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"

namespace window_bench {

// VmRSS of /proc/self/status, in KB; -1 when it cannot be read.
inline long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Runs the event loop for `ms`.
inline void RunLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The application, its exception boxes written to standard error under `name`, and the message
// pump; on Qt's offscreen platform unless one is chosen. With `ownSettings` the window's
// remembered choices go to a temporary folder, so the user's own stay untouched.
class WindowProcess {
 public:
  WindowProcess(int& argc, char** argv, const char* name, bool ownSettings)
      : settingsHome_(Prepare(ownSettings)), application_(argc, argv) {
    Application->Initialize();
    Application->Title = "Comunicação";
    exception_box::SetRecorder([name](const QString&, const QString& text) {
      std::fprintf(stderr, "%s: %s\n", name, qPrintable(text));
    });
    exception_box::Install();
  }

 private:
  // Before the application exists: the platform and the settings' home are read at its start.
  static std::unique_ptr<QTemporaryDir> Prepare(bool ownSettings) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!ownSettings) return nullptr;
    auto home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
    return home;
  }

  std::unique_ptr<QTemporaryDir> settingsHome_;
  GuardedApplication application_;
  QtMessagePump pump_;
};

}  // namespace window_bench

// The main of the GUI suites (the window's and its proof): one application object, its
// platform title, exception handling and message pump for the whole run, on Qt's offscreen
// platform unless told otherwise (test discovery runs the binary at build time, where there
// may be no display), with the settings of a fresh user and the fonts the suites bring.
#include <gtest/gtest.h>
#include <platform/vcl.h>

#include <QFile>
#include <QTemporaryDir>

#include "app_test_support.h"
#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The window remembers choices in the user's settings; the tests keep theirs in a directory
  // of their own, removed at the end.
  QTemporaryDir settingsHome;
  if (!settingsHome.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome.path()));
  GuardedApplication qtApplication(argc, argv);
  // The hex view picks its font among families these supply wherever the machine has none.
  apptest::LoadTestFonts();
  Application->Initialize();
  Application->Title = "Comunicação";
  exception_box::Install();
  QtMessagePump pump;
  return RUN_ALL_TESTS();
}

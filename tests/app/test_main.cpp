// The main of the GUI suites (the window's and its proof): one application object, its
// platform title, exception handling and message pump for the whole run, on Qt's offscreen
// platform unless told otherwise (test discovery runs the binary at build time, where there
// may be no display).
#include <gtest/gtest.h>
#include <platform/vcl.h>

#include "exception_box.h"
#include "guarded_application.h"
#include "qt_message_pump.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  GuardedApplication qtApplication(argc, argv);
  Application->Initialize();
  Application->Title = "Comunicação";
  exception_box::Install();
  QtMessagePump pump;
  return RUN_ALL_TESTS();
}

// The program's main block: start the platform and the application object, title it, create
// the main window from its stored layout, and run until the window closes.
#include <platform/vcl.h>

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <memory>

#include "Unit1.h"
#include "exception_box.h"
#include "guarded_application.h"
#include "qt_message_pump.h"
#include "view_settings.h"

namespace {

// Without a display Qt aborts with a long diagnostic; say it in one line instead.
bool HaveDisplay() {
  return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fputs(
        "Comunicação needs a graphical display (none found: DISPLAY and WAYLAND_DISPLAY "
        "are unset).\n",
        stderr);
    return 1;
  }
  GuardedApplication qtApplication(argc, argv);
  Application->Initialize();
  Application->Title = "Comunicação";
  // Where the window's remembered choices live (~/.config/comunicacao/).
  QCoreApplication::setOrganizationName(view_settings::kOrganization);
  QCoreApplication::setApplicationName(view_settings::kApplication);
  // Qt's own dialogs (the file chooser of "Salvar…") speak the window's language; without
  // Debian's qt6-translations-l10n they stay in English.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_",
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&qtTexts);
  exception_box::Install();
  QtMessagePump pump;

  std::unique_ptr<TForm1> mainWindow;
  try {
    mainWindow = std::make_unique<TForm1>();
  } catch (...) {
    // Without its window (its component could not be made) the program cannot go on; say why
    // in the box the program's other errors use, then end.
    QMessageBox::critical(nullptr, QString::fromStdString(Application->Title),
                          exception_box::TextOf(std::current_exception()));
    return 1;
  }
  Form1 = mainWindow.get();
  mainWindow->show();
  int result = qtApplication.exec();
  Form1 = nullptr;
  return result;
}

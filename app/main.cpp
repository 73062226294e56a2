// The program's main block: start the platform and the application object, title it, create
// the main window from its stored layout, and run until the window closes. "--version" only
// prints the program's version; every other argument is Qt's (-platform, -style...).
#include <platform/vcl.h>

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Unit1.h"
#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"
#include "received/view_settings.h"
#include "runtime_folder.h"

namespace {

bool AskedForVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) return true;
  return false;
}

// "comunicacao <version>" on standard output; a version that could not be written (a closed
// or full output) is a failure, not a silent success.
int PrintVersion() {
  if (std::fputs("comunicacao " COMUNICACAO_VERSION "\n", stdout) >= 0 && std::fflush(stdout) == 0)
    return 0;
  std::fprintf(stderr, "comunicacao: cannot write the version: %s\n", std::strerror(errno));
  return 1;
}

// Without a display Qt aborts with a long diagnostic; say it in one line instead.
bool HaveDisplay() {
  return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  // Before the application object: the version needs no display and opens no window.
  if (AskedForVersion(argc, argv)) return PrintVersion();
  if (!HaveDisplay()) {
    std::fputs(
        "Comunicação needs a graphical display (none found: DISPLAY and WAYLAND_DISPLAY "
        "are unset).\n",
        stderr);
    return 1;
  }
  // Qt looks for its runtime folder as the application object is made.
  runtime_folder::ProvideIfUnset();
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

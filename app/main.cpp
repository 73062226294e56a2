// The program's main block: start the platform and the application object, title it, create
// the main window from its stored layout, and run until the window closes. "--version" only
// prints the program's version, "--help" the usage; Qt takes its own options (-platform,
// -style...) and the rest is the window's (start_options.h): a port given is opened once the
// window shows, and a bad option ends with the usage and status 2 before any window opens.
#include <platform/vcl.h>

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Unit1.h"
#include "program_version.h"
#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"
#include "received/view_settings.h"
#include "runtime_folder.h"
#include "start_options.h"

namespace {

bool Asked(const char* option, int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], option) == 0) return true;
  return false;
}

constexpr int kUsageStatus = 2;

// The usage on standard output; one that could not be written is a failure.
int PrintUsage() {
  if (std::fputs(kStartUsage, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "comunicacao: cannot write the usage: %s\n", std::strerror(errno));
  return 1;
}

// "comunicacao <version>" on standard output; a version that could not be written (a closed
// or full output) is a failure, not a silent success.
int PrintVersion() {
  if (std::printf("comunicacao %s\n", ProgramVersion()) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "comunicacao: cannot write the version: %s\n", std::strerror(errno));
  return 1;
}

// Without a display Qt aborts with a long diagnostic; say it in one line instead. A platform
// named on the command line (-platform offscreen) needs none.
bool HaveDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      return true;
  return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  // Before the application object: the version and the usage need no display and open no
  // window.
  if (Asked("--version", argc, argv)) return PrintVersion();
  if (Asked("--help", argc, argv) || Asked("-h", argc, argv)) return PrintUsage();
  if (!HaveDisplay(argc, argv)) {
    std::fputs(
        "Comunicação needs a graphical display (none found: DISPLAY and WAYLAND_DISPLAY "
        "are unset).\n",
        stderr);
    return 1;
  }
  // Qt looks for its runtime folder as the application object is made.
  runtime_folder::ProvideIfUnset();
  GuardedApplication qtApplication(argc, argv);
  // What Qt left of the command line is the window's.
  const StartParse start = ParseStartOptions(argc, argv);
  if (start.action == StartParse::Action::kUsageError) {
    std::fprintf(stderr, "comunicacao: %s\n\n%s", start.error.c_str(), kStartUsage);
    return kUsageStatus;
  }
  if (start.action == StartParse::Action::kHelp) return PrintUsage();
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
  mainWindow->UseStartOptions(start.options);
  mainWindow->show();
  // Opened as "Abre Porta" opens it, once the window shows: a failure's box has it behind.
  if (!start.options.port.empty())
    QTimer::singleShot(0, mainWindow.get(),
                       [window = mainWindow.get()] { window->btnStart->click(); });
  int result = qtApplication.exec();
  Form1 = nullptr;
  return result;
}

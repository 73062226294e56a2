// Renders the terminal window into a PNG, for the README's pictures (tools/screenshot).
//
//   window_grab OUT.png [PORT [ENQS [SEND]]]
//
// With a port (the simulated instrument's device path), the window opens it the way a user
// would (type the path, "Abre Porta"), sends ENQ ENQS times (3 unless told) waiting for each
// reply's line, and is captured with the replies shown. With SEND, the window starts with two
// quick-send buttons, that text is then typed into the send line and sent with Enter, and the
// capture waits for its reply and shows the status bar's counts. Runs on Qt's offscreen platform
// unless QT_QPA_PLATFORM says otherwise.
#include <platform/vcl.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "Unit1.h"
#include "port/line_status_bar.h"
#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"
#include "received/memo_appender.h"
#include "send/quick_send_entries.h"
#include "send/send_line.h"

namespace {

// Serves events until `done` holds or `ms` pass; false on time-out.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: window_grab OUT.png [PORT [ENQS [SEND]]]\n", stderr);
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  GuardedApplication qtApplication(argc, argv);
  Application->Initialize();
  Application->Title = "Comunicação";
  int failures = 0;
  exception_box::SetRecorder([&](const QString& title, const QString& text) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    ++failures;
  });
  exception_box::Install();
  QtMessagePump pump;

  if (argc >= 5) {
    // Remembered as a user's would be (the caller gives a fresh settings folder).
    using send_line::Check;
    using send_line::LineEnd;
    using send_line::Mode;
    quick_send::Store(
        {{"ENQ", {Mode::kText, "\\x05", LineEnd::kNone, Check::kNone}},
         {"Ler registros", {Mode::kHex, "01 03 00 00 00 0A", LineEnd::kNone, Check::kModbus}}});
  }
  TForm1 window;
  Form1 = &window;
  window.show();
  if (!WaitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }, 5000))
    std::fputs("window_grab: the window was not exposed in time\n", stderr);

  if (argc >= 3) {
    window.ComboBox1->setEditText(QString::fromLocal8Bit(argv[2]));
    window.ComboBox1Exit(&window);
    window.btnStart->click();
    int enqs = argc >= 4 ? std::atoi(argv[3]) : 3;
    for (int i = 0; i < enqs && failures == 0; ++i) {
      qsizetype before = MemoAppender::Lines(window.Memo1).size();
      window.btnSendCR->click();
      if (!WaitUntil([&] { return MemoAppender::Lines(window.Memo1).size() > before; }, 5000)) {
        std::fputs("window_grab: no reply to ENQ within 5 s\n", stderr);
        break;
      }
    }
  }
  if (argc >= 5 && failures == 0) {
    QLineEdit* edit = window.SendLineWidget()->edit();
    qsizetype before = MemoAppender::Lines(window.Memo1).size();
    edit->setFocus(Qt::OtherFocusReason);
    edit->setText(QString::fromLocal8Bit(argv[4]));
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent enter(type, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(edit, &enter);
    }
    if (!WaitUntil([&] { return MemoAppender::Lines(window.Memo1).size() > before; }, 5000))
      std::fputs("window_grab: no reply to the send line within 5 s\n", stderr);
    window.Status()->FlushCounts();
  }
  window.FlushReceived();
  QCoreApplication::processEvents();

  QImage image = window.grab().toImage();
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "window_grab: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %dx%d\n", argv[1], image.width(), image.height());
  window.close();
  return failures == 0 ? 0 : 1;
}

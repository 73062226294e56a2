#include "pump/exception_box.h"

#include <comm/SerialLine.h>
#include <platform/vcl.h>

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <utility>

namespace exception_box {
namespace {

struct PendingBox {
  QString title;
  QString text;
};

// User-interface thread only.
Recorder recorder;
std::deque<PendingBox> waiting;
bool boxOnScreen = false;

QString ApplicationTitle() {
  return Application ? QString::fromStdString(Application->Title) : QString();
}

void ShowWaitingBoxes() {
  if (boxOnScreen) return;  // the box on the screen shows the next one when it closes
  while (!waiting.empty()) {
    PendingBox next = std::move(waiting.front());
    waiting.pop_front();
    boxOnScreen = true;
    QMessageBox box(QMessageBox::Critical, next.title, next.text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
    boxOnScreen = false;
  }
}

// Waits for the release that ends the current press, then hands `fn` to the event loop.
class ReleaseWatcher : public QObject {
 public:
  ReleaseWatcher(QObject* context, std::function<void()> fn)
      : context_(context), fn_(std::move(fn)) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        QGuiApplication::mouseButtons() == Qt::NoButton) {
      qApp->removeEventFilter(this);
      if (context_) QTimer::singleShot(0, context_.data(), std::move(fn_));
      deleteLater();
    }
    return false;
  }

 private:
  QPointer<QObject> context_;
  std::function<void()> fn_;
};

}  // namespace

QString PortBusyLine() {
  return QString::fromUtf8("A porta está em uso por outro programa.");
}

void Install() {
  Application->OnException = [](std::exception_ptr error) { Report(error); };
}

QString TextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ShownError& e) {
    return e.Text();
  } catch (const ECommsError& e) {
    // The component's text stays as it is (callers match it); what the system said about a
    // port held elsewhere goes on a line of its own under it.
    QString text = QString::fromStdString(ExceptionMessageForDisplay(e.what()));
    if (e.ErrorCode == ERROR_SHARING_VIOLATION) text += u'\n' + PortBusyLine();
    return text;
  } catch (const std::exception& e) {
    return QString::fromStdString(ExceptionMessageForDisplay(e.what()));
  } catch (...) {
    return QString::fromStdString(ExceptionMessageForDisplay("Erro desconhecido"));
  }
}

void Report(std::exception_ptr error) {
  QString title = ApplicationTitle();
  QString text = TextOf(error);
  if (recorder) {
    recorder(title, text);
    return;
  }
  waiting.push_back({std::move(title), std::move(text)});
  RunWhenMouseReleased(qApp, ShowWaitingBoxes);
}

void SetRecorder(Recorder r) {
  recorder = std::move(r);
}

void RunWhenMouseReleased(QObject* context, std::function<void()> fn) {
  if (QGuiApplication::mouseButtons() == Qt::NoButton) {
    QTimer::singleShot(0, context, std::move(fn));
    return;
  }
  qApp->installEventFilter(new ReleaseWatcher(context, std::move(fn)));
}

void HandleCurrentException() noexcept {
  try {
    if (Application) {
      Application->HandleException(std::current_exception());
      return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(TextOf(std::current_exception())));
  } catch (...) {
    // Showing the error failed too; there is nobody left to tell but stderr.
    std::fputs("an error occurred while reporting an error\n", stderr);
  }
}

}  // namespace exception_box

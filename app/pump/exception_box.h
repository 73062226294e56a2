// What happens to an exception that leaves one of the window's handlers: the application's
// exception handling shows it in a message box (the application's title, the message with
// the full-stop rule, an error icon, OK) and the program goes on.
//
// Qt Widgets is built without exception tables, so no exception may unwind through Qt's
// frames: every handler runs its body through Guarded(), which catches everything.
//
// The box is never opened inside the handler itself. A handler that runs because the focus
// moved (a press on a button took it from a combo box) would otherwise start the box's modal
// loop in the middle of the press, and the release, and with it the click, would be lost. So
// the box waits until no mouse button is down and then opens from the event loop; boxes
// raised meanwhile wait their turn, one on the screen at a time.
//
// Thread rules: user-interface thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

class QObject;

namespace exception_box {

// An error whose box text the window has composed itself (the component's text and a line on
// why): shown exactly as it is, without the full-stop rule.
class ShownError : public std::exception {
 public:
  explicit ShownError(QString text) : text_(std::move(text)), utf8_(text_.toUtf8()) {}
  const char* what() const noexcept override { return utf8_.constData(); }
  const QString& Text() const { return text_; }

 private:
  QString text_;
  QByteArray utf8_;
};

// Makes the application's exception handling (Application->OnException) show the box.
void Install();

// The box's text for an exception: its message with the full-stop rule applied, and for a
// port that could not be opened because something else holds it, PortBusyLine() under it.
QString TextOf(std::exception_ptr error);
QString PortBusyLine();

// Shows (or records) an exception: what Application->OnException is set to.
void Report(std::exception_ptr error);

// For tests: record each exception's title and text instead of showing a box (synchronously,
// at the moment it is reported). An empty recorder brings the box back.
using Recorder = std::function<void(const QString& title, const QString& text)>;
void SetRecorder(Recorder recorder);

// Runs `fn` from the event loop once no mouse button is held down (at the next round when
// none is). `context` going away cancels it.
void RunWhenMouseReleased(QObject* context, std::function<void()> fn);

// Hands whatever the handler being unwound threw to the application's exception handling.
// Call only inside a catch block.
void HandleCurrentException() noexcept;

// Runs a handler's body; anything it throws goes to the application's exception handling.
template <class Body>
void Guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    HandleCurrentException();
  }
}

}  // namespace exception_box

/*
 * Drives a real TForm1 window for tests: a fixture that builds and tears down the form, and
 * helpers that type, move focus and read its state. SetUp clears the stored settings and installs
 * the error recorder before it creates the form, and TearDown goes in reverse. Waits run the Qt
 * event loop, so the window keeps working meanwhile.
 */
#include "app_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "pump/exception_box.h"
#include "received/memo_appender.h"
#include "received/view_settings.h"
#include "send/send_line.h"

namespace apptest {

// The condition is tested before the deadline, so one that already holds succeeds even with 0 ms.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    // The time limit passed is 100 ms or what remains, if less: with 30 ms left it is 30.
    QCoreApplication::processEvents(
        QEventLoop::WaitForMoreEvents,
        static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
  }
  return true;
}

// The marker is started last, so zero timers already waiting come due before it. It is local, so
// after a timeout it cannot fire later into the dead flag.
bool WaitForZeroTimersStartedSoFar(int ms) {
  bool fired = false;
  QTimer marker;
  marker.setSingleShot(true);
  marker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&marker, &QTimer::timeout, [&] { fired = true; });
  marker.start(0);
  return WaitUntil([&] { return fired; }, ms);
}

void ShowAndActivate(QWidget* window) {
  window->show();
  // A failed ASSERT returns from this helper only; the caller carries on.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

int MenuBarBottom(const TForm1& form) {
  // QRect's bottom is the last row inside: a bar at 0 with height 24 gives 23, so 24 is the first
  // row below.
  return form.MenuBar()->geometry().bottom() + 1;
}

QRect ClientGeometry(const TForm1& form, const QWidget* control) {
  // Geometry is relative to the parent, so only the form's direct children need the menu bar taken
  // off.
  if (control->parentWidget() != &form) return control->geometry();
  return control->geometry().translated(0, -MenuBarBottom(form));
}

const TestFonts& LoadTestFonts() {
  static const TestFonts fonts = [] {
    const auto load = [](const char* file) {
      const int id = QFontDatabase::addApplicationFont(QStringLiteral(APP_TEST_FONTS "/") + file);
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      // A font that fails to load yields an empty family name, not a test failure.
      return families.isEmpty() ? QString() : families.first();
    };
    return TestFonts{load("DejaVuSansMono.ttf"), load("DejaVuSerif.ttf"),
                     load("JetBrainsMono-Regular.ttf")};
  }();
  return fonts;
}

void UseTextAreaFont(TForm1& form, const QString& family) {
  QFont font(family);
  font.setPointSizeF(form.font().pointSizeF());
  form.Panel3->setFont(font);
}

void WindowTest::SetUp() {
  // Every test starts as a fresh user: nothing remembered from an earlier test's window.
  QSettings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
            view_settings::kApplication)
      .clear();
  // In place before the form exists, so errors raised while it is built are recorded too.
  exception_box::SetRecorder([this](const QString& title, const QString& text) {
    errors.push_back({title, text});
  });
  form = std::make_unique<TForm1>();
  // Control bytes show as their pictures, as the window's tests expect unless they say not.
  UseTextAreaFont(*form, LoadTestFonts().controlPicturesFamily);
  ShowAndActivate(form.get());
}

void WindowTest::TearDown() {
  // The form goes first, while the recorder can still catch its messages; the recorder holds this
  // fixture's pointer and must not outlive it.
  form.reset();
  exception_box::SetRecorder({});
}

QStringList WindowTest::Lines() const {
  // Flushing first brings text still waiting into the memo.
  form->FlushReceived();
  return MemoAppender::Lines(form->Memo1);
}

void WindowTest::TypeInto(QComboBox* box, const QString& text) {
  // The box must be editable, or it has no line edit.
  box->lineEdit()->selectAll();
  box->lineEdit()->del();
  QTest::keyClicks(box, text);
}

void WindowTest::MoveFocus(QWidget* from, QWidget* to) {
  from->setFocus(Qt::TabFocusReason);
  // The first widget must really hold focus, or it would have none to lose.
  ASSERT_TRUE(WaitUntil([&] { return from->hasFocus(); }));
  to->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return to->hasFocus(); }));
}

void WindowTest::LeaveByTab(QWidget* box) {
  box->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return box->hasFocus(); }));
  QTest::keyClick(box, Qt::Key_Tab);
  ASSERT_FALSE(box->hasFocus());
}

// The start is listed only if Tab comes back to it, as the last entry. Forty steps bound a cycle
// that never returns.
QStringList WindowTest::TabCycle(QWidget* from) {
  from->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(WaitUntil([&] { return from->hasFocus(); }));
  QStringList passed;
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    if (!focus) break;
    const SendLine* send = form->SendLineWidget();
    // Widgets inside the send line go by its name, and repeats in a row are merged, so its inner
    // stops show as one.
    const QString name = send->isAncestorOf(focus) ? send->objectName() : focus->objectName();
    if (passed.isEmpty() || passed.last() != name) passed << name;
    if (focus == from) break;
  }
  return passed;
}

bool WindowTest::InOpenState() const {
  return !form->ComboBox1->isEnabled() && !form->ComboBox2->isEnabled() &&
         !form->btnStart->isEnabled() && form->btnStop->isEnabled() &&
         form->btnSendCR->isEnabled() && form->btnSend->isEnabled();
}

// Not the negation of InOpenState: with the controls in a mixed state both are false.
bool WindowTest::InClosedState() const {
  return form->ComboBox1->isEnabled() && form->ComboBox2->isEnabled() &&
         form->btnStart->isEnabled() && !form->btnStop->isEnabled() &&
         !form->btnSendCR->isEnabled() && !form->btnSend->isEnabled();
}

}  // namespace apptest

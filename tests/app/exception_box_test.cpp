// The exception box: its text (the full-stop rule), its look, and its timing when the
// exception comes from a focus-left handler in the middle of a click.
#include "pump/exception_box.h"

#include <comm/SerialLine.h>

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "app_test_support.h"

namespace {

using apptest::WaitUntil;

struct TextCase {
  std::exception_ptr error;
  const char* shown;
};

// The last character decides: 'a' (0x61) is above '.' (0x2E) and gets a full stop, while a blank
// (0x20) and the full stop itself do not. The int has no message of its own, so a fixed text
// stands in.
TEST(ExceptionBoxText, AddsAFullStopOnlyAfterACharacterAboveIt) {
  const TextCase cases[] = {
      {std::make_exception_ptr(ECommsError("Erro ao abril a porta")), "Erro ao abril a porta."},
      {std::make_exception_ptr(ECommsError("File handle is not a comm handle. ")),
       "File handle is not a comm handle. "},
      {std::make_exception_ptr(EConvertError("'abc' is not a valid integer value")),
       "'abc' is not a valid integer value."},
      {std::make_exception_ptr(std::runtime_error("ends with a dot.")), "ends with a dot."},
      {std::make_exception_ptr(42), "Erro desconhecido."},
  };
  for (const TextCase& c : cases) EXPECT_EQ(exception_box::TextOf(c.error), c.shown);
}

// Answers each message box that comes up, recording what it showed, until `count` were seen.
class BoxWatcher {
 public:
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };
  BoxWatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // A box stays the active one over several ticks, and must be recorded and answered once
      // only.
      if (!box || box == last_) return;
      last_ = box;
      // Recorded before the click, because the click closes the box.
      seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
      box->button(QMessageBox::Ok)->click();
    });
    // Ticks come only while an event loop runs, so nothing is answered until the test waits or a
    // box runs its own loop.
    timer_.start(5);
  }
  std::vector<Seen> seen;

 private:
  QTimer timer_;
  // Turns null when the box is destroyed, so a later box at the same address is not mistaken for
  // this one.
  QPointer<QMessageBox> last_;
};

TEST(ExceptionBox, ShowsTitleTextErrorIconAndOk) {
  BoxWatcher watcher;
  exception_box::Report(std::make_exception_ptr(ECommsError("Erro ao abril a porta")));
  ASSERT_TRUE(WaitUntil([&] { return !watcher.seen.empty(); }));
  EXPECT_EQ(watcher.seen[0].title, "Comunicação");
  EXPECT_EQ(watcher.seen[0].text, "Erro ao abril a porta.");
  EXPECT_EQ(watcher.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(watcher.seen[0].buttons, QMessageBox::Ok);
}

TEST(ExceptionBox, BoxesRaisedTogetherComeOneAfterAnother) {
  BoxWatcher watcher;
  exception_box::Report(std::make_exception_ptr(std::runtime_error("first")));
  exception_box::Report(std::make_exception_ptr(std::runtime_error("second")));
  ASSERT_TRUE(WaitUntil([&] { return watcher.seen.size() >= 2; }))
      << watcher.seen.size() << " of 2 boxes";
  ASSERT_EQ(watcher.seen.size(), 2u);
  EXPECT_EQ(watcher.seen[0].text, "first.");
  EXPECT_EQ(watcher.seen[1].text, "second.");
}

// The press moves the focus out of ComboBox2, whose text does not convert, so the error arises
// between press and release. A box shown at that moment would take the release, leaving clicks at
// 0 and the button down.
TEST(ExceptionBox, AFocusLeftErrorDoesNotSwallowTheClickThatMovedTheFocus) {
  TForm1 form;
  apptest::ShowAndActivate(&form);
  form.ComboBox2->setFocus(Qt::TabFocusReason);
  form.ComboBox2->setEditText("12x");
  int clicks = 0;
  // Declared after the form so that it is destroyed first and leaves its parent; otherwise the
  // form would delete an object on the stack.
  QPushButton probe("probe", &form);  // a plain button: its click changes nothing else
  probe.setGeometry(400, 20, 60, 25);
  probe.show();
  QObject::connect(&probe, &QPushButton::clicked, [&] { ++clicks; });

  BoxWatcher watcher;
  // Real input through the window, as the platform delivers it: press, then release.
  QPoint at = probe.mapTo(&form, probe.rect().center());
  QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(WaitUntil([&] { return !watcher.seen.empty(); }));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(watcher.seen[0].text, "'12x' is not a valid integer value.");
  // The rejected text has not changed the line's speed.
  EXPECT_EQ(form.SerialLine1->BaudRate(), 300);
  EXPECT_FALSE(probe.isDown());
}

}  // namespace

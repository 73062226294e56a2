// The text area's font: control bytes show as their pictures only in a font that has them,
// by name otherwise; Ctrl++ / Ctrl+- / Ctrl+0 size the text, the hex view's too, bounded and
// remembered between runs. Only the fonts the suite brings are asked.
#include <QAction>
#include <QFontInfo>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextCursor>

#include "app_test_support.h"
#include "received/control_pictures.h"
#include "received/received_view.h"
#include "received/text_size.h"
#include "received/view_settings.h"

namespace {

using apptest::LoadTestFonts;
using apptest::WaitUntil;
using apptest::WindowTest;
using views::View;

class TextAreaFontTest : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(LoadTestFonts().fixedFamily.isEmpty());
    ASSERT_FALSE(LoadTestFonts().controlPicturesFamily.isEmpty())
        << "tests/app/fonts/JetBrainsMono-Regular.ttf did not load";
    WindowTest::SetUp();
  }
  void Receive(const std::string& bytes) {
    form->SerialLine1ReceiveData(const_cast<char*>(bytes.data()),
                                 static_cast<std::uint16_t>(bytes.size()));
  }
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  }
  // The size asked for (the one laid out is rounded to whole pixels).
  qreal TextPoints() const { return form->Memo1->font().pointSizeF(); }
};

TEST_F(TextAreaFontTest, ControlsShowAsPicturesOnlyInAFontThatHasThem) {
  const QString pictures = LoadTestFonts().controlPicturesFamily;
  const QString without = LoadTestFonts().fixedFamily;
  ASSERT_TRUE(control_pictures::InFont(QFont(pictures)));
  ASSERT_FALSE(control_pictures::InFont(QFont(without)));
  ASSERT_FALSE(control_pictures::InFont(QFont(LoadTestFonts().proportionalFamily)));

  const std::string burst = std::string(
      "\x02"
      "12.5\tkg\x03\0\x7F",
      11);
  Receive(burst);
  apptest::UseTextAreaFont(*form, without);
  Receive(burst);  // decided by the font the text area has when the burst comes
  EXPECT_EQ(Lines(), (QStringList{QString::fromUtf16(u"\u240212.5\tkg\u2403\u2400\u2421"),
                                  "<STX>12.5\tkg<ETX><NUL><DEL>"}));
  // A redraw shows every burst in the font's way; the other views are as they were.
  form->Received()->SetView(View::kControls);
  form->Received()->SetView(View::kText);
  EXPECT_EQ(Lines(), (QStringList{"<STX>12.5\tkg<ETX><NUL><DEL>", "<STX>12.5\tkg<ETX><NUL><DEL>"}));
  apptest::UseTextAreaFont(*form, pictures);
  form->Received()->SetView(View::kControls);
  form->Received()->SetView(View::kText);
  EXPECT_EQ(Lines().last(), QString::fromUtf16(u"\u240212.5\tkg\u2403\u2400\u2421"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(TextAreaFontTest, CtrlPlusMinusAndZeroSizeTheTextAndTheHexView) {
  const qreal normal = TextPoints();
  ASSERT_EQ(normal, 8);  // the window's font, as stored
  Press(Qt::Key_Plus);
  Press(Qt::Key_Equal);  // the same key without Shift
  EXPECT_EQ(form->Received()->TextSize(), 2);
  EXPECT_EQ(TextPoints(), normal + 2);
  EXPECT_EQ(QFontInfo(form->Memo1->font()).family(), LoadTestFonts().controlPicturesFamily)
      << "only the size is the text area's own";
  form->Received()->SetView(View::kHex);
  EXPECT_EQ(TextPoints(), normal + 2);
  Press(Qt::Key_Minus);
  EXPECT_EQ(TextPoints(), normal + 1);  // in the hex view too
  form->Received()->SetView(View::kText);
  EXPECT_EQ(TextPoints(), normal + 1);
  Press(Qt::Key_0);
  EXPECT_EQ(form->Received()->TextSize(), 0);
  EXPECT_EQ(TextPoints(), normal);

  // Bounded: never below the smallest readable size, never above the largest.
  for (int i = 0; i < 10; ++i) Press(Qt::Key_Minus);
  EXPECT_EQ(TextPoints(), text_size::kSmallest);
  form->Received()->SetTextSize(1000);
  EXPECT_EQ(TextPoints(), text_size::kLargest);
  Press(Qt::Key_Minus);
  EXPECT_EQ(TextPoints(), text_size::kLargest - 1);

  // The menu's entries, with their keys.
  QMenu* sizes = nullptr;
  for (QAction* action : form->Received()->Menu()->actions())
    if (action->text() == "Tamanho do texto") sizes = action->menu();
  ASSERT_NE(sizes, nullptr);
  QStringList entries;
  for (QAction* action : sizes->actions())
    entries << action->text() + u' ' + action->shortcut().toString();
  EXPECT_EQ(entries, (QStringList{"Aumentar Ctrl++", "Diminuir Ctrl+-", "Tamanho normal Ctrl+0"}));
  sizes->actions()[2]->trigger();
  EXPECT_EQ(TextPoints(), normal);
  EXPECT_TRUE(errors.empty());
}

TEST_F(TextAreaFontTest, TheSizeIsRememberedAndACorruptOneReadsAsTheNormal) {
  Press(Qt::Key_Plus);
  Press(Qt::Key_Plus);
  Press(Qt::Key_Plus);
  form.reset();
  form = std::make_unique<TForm1>();
  EXPECT_EQ(form->Received()->TextSize(), 3);
  EXPECT_EQ(TextPoints(), 11);
  form.reset();
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  for (const char* stored : {"grande", "3.5", "99999999999", ""}) {
    SCOPED_TRACE(stored);
    settings.setValue("received/textSize", stored);
    settings.sync();
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->Received()->TextSize(), 0);
    form.reset();
  }
  // A remembered size beyond what the window's font allows is brought within the bounds.
  settings.setValue("received/textSize", "-50");
  settings.sync();
  form = std::make_unique<TForm1>();
  EXPECT_EQ(TextPoints(), text_size::kSmallest);
}

// A larger text leaves room for fewer lines; a view that followed the newest line still does.
TEST_F(TextAreaFontTest, AViewAtTheEndStaysThereWhenTheTextGrows) {
  for (int i = 0; i < 300; ++i) Receive("linha " + std::to_string(i));
  form->FlushReceived();
  // The text area's cursor away from the end, as after a click in the first line.
  form->Memo1->setTextCursor(QTextCursor(form->Memo1->document()));
  QScrollBar* bar = form->Memo1->verticalScrollBar();
  bar->setValue(bar->maximum());
  ASSERT_TRUE(WaitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  for (int i = 0; i < 4; ++i) Press(Qt::Key_Plus);
  EXPECT_TRUE(WaitUntil([&] { return bar->value() == bar->maximum(); }));
  Receive("nova");
  form->FlushReceived();
  EXPECT_TRUE(WaitUntil([&] { return bar->value() == bar->maximum(); }));
}

}  // namespace

// Finding in the text area: Ctrl+F or "Localizar…" opens the bar under it, Enter / F3 find the
// next match and Shift+Enter / Shift+F3 the previous one, round the ends, with or without
// case; Esc closes the bar and hands the focus back to the text area.
#include "widgets/find_bar.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextBlock>

#include "app_test_support.h"
#include "received/received_view.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

class FindBarTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    for (const char* line : {"ST,GS,+00012.34 kg", "peso 13.0 KG", "ST,GS,+00014.00 kg", "fim"})
      Receive(line);
    form->FlushReceived();
    bar = form->Received()->Finder();
  }
  void Receive(const std::string& bytes) {
    form->SerialLine1ReceiveData(const_cast<char*>(bytes.data()),
                                 static_cast<std::uint16_t>(bytes.size()));
  }
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  }
  // Opens the bar by its key and types `text` into its field.
  void Look(const QString& text) {
    Press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return bar->Field()->hasFocus(); }));
    QTest::keyClicks(bar->Field(), text);
  }
  // The selected match: its line and where it starts in it.
  std::pair<int, int> Selected() const {
    const QTextCursor cursor = form->Memo1->textCursor();
    if (!cursor.hasSelection()) return {-1, -1};
    const QTextBlock block = form->Memo1->document()->findBlock(cursor.selectionStart());
    return {block.blockNumber(), cursor.selectionStart() - block.position()};
  }

  FindBar* bar = nullptr;
};

TEST_F(FindBarTest, CtrlFOpensTheBarAndEnterAndShiftEnterGoRoundTheMatches) {
  EXPECT_FALSE(bar->isVisible());
  Look("kg");
  EXPECT_TRUE(bar->isVisible());
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    std::pair<int, int> match;
    const char* outcome;
  } steps[] = {
      {Qt::Key_Return, Qt::NoModifier, {0, 16}, ""},  // case ignored: "KG" on line 1 too
      {Qt::Key_Enter, Qt::NoModifier, {1, 10}, ""},
      {Qt::Key_F3, Qt::NoModifier, {2, 16}, ""},
      {Qt::Key_Return, Qt::NoModifier, {0, 16}, "Recomeçou do início"},
      {Qt::Key_Return, Qt::ShiftModifier, {2, 16}, "Recomeçou do fim"},
      {Qt::Key_F3, Qt::ShiftModifier, {1, 10}, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.match.first * 100 + step.match.second);
    Press(step.key, step.modifiers);
    EXPECT_EQ(Selected(), step.match);
    EXPECT_EQ(bar->Outcome(), QString::fromUtf8(step.outcome));
    EXPECT_TRUE(bar->Field()->hasFocus());  // the next Enter goes on from there
  }
  EXPECT_EQ(form->Memo1->textCursor().selectedText(), "KG");

  // Matching case skips "KG".
  bar->MatchCase()->setChecked(true);
  Press(Qt::Key_Return);
  EXPECT_EQ(Selected(), std::make_pair(2, 16));
  Press(Qt::Key_Return);
  EXPECT_EQ(Selected(), std::make_pair(0, 16));

  // Esc closes the bar, the text area has the focus and keeps the match selected.
  Press(Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(WaitUntil([&] { return form->Memo1->hasFocus(); }));
  EXPECT_EQ(Selected(), std::make_pair(0, 16));
  // F3 with the bar closed opens it and finds on with what it held.
  Press(Qt::Key_F3);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(Selected(), std::make_pair(2, 16));
  EXPECT_TRUE(errors.empty());
}

TEST_F(FindBarTest, WhatIsNotThereIsSaidAndNothingMoves) {
  Look("ST");
  Press(Qt::Key_Return);
  ASSERT_EQ(Selected(), std::make_pair(0, 0));
  bar->Field()->selectAll();
  QTest::keyClicks(bar->Field(), "balanca");
  Press(Qt::Key_Return);
  EXPECT_EQ(bar->Outcome(), QString::fromUtf8("Não encontrado"));
  EXPECT_EQ(Selected(), std::make_pair(0, 0));
  // Typing again clears the word; an empty field finds nothing and says nothing.
  QTest::keyClick(bar->Field(), Qt::Key_Backspace);
  EXPECT_TRUE(bar->Outcome().isEmpty());
  bar->Field()->clear();
  EXPECT_FALSE(bar->FindNext());
  EXPECT_TRUE(bar->Outcome().isEmpty());
  EXPECT_EQ(Selected(), std::make_pair(0, 0));
}

// The menu's entry is the same action as the key, for the window's other menus to list.
TEST_F(FindBarTest, TheMenuOffersLocalizarWithItsKey) {
  QAction* entry = nullptr;
  for (QAction* action : form->Received()->Menu()->actions())
    if (action->text() == QString::fromUtf8("Localizar…")) entry = action;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, bar->OpenAction());
  EXPECT_EQ(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
  entry->trigger();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(WaitUntil([&] { return bar->Field()->hasFocus(); }));
  // Reopened, the field's text is selected, so typing replaces it.
  QTest::keyClicks(bar->Field(), "fim");
  Press(Qt::Key_Escape);
  entry->trigger();
  EXPECT_EQ(bar->Field()->selectedText(), "fim");
  // Tab goes from the text area into the bar.
  form->Memo1->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return form->Memo1->hasFocus(); }));
  Press(Qt::Key_Tab);
  EXPECT_TRUE(bar->Field()->hasFocus());
  // Shown under the text area, within its panel.
  EXPECT_EQ(bar->parentWidget(), form->Memo1->parentWidget());
  EXPECT_TRUE(WaitUntil([&] { return bar->geometry().top() > form->Memo1->geometry().bottom(); }));
}

}  // namespace

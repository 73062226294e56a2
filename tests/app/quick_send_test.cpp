// The quick-send buttons on their own: their remembered entries, the row (names, keys, hints,
// enabled state, what a click or key asks for) and the dialog that edits them.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <vector>

#include "app_test_support.h"
#include "received/view_settings.h"
#include "send/quick_send_dialog.h"
#include "send/quick_send_entries.h"
#include "send/quick_send_row.h"

namespace {

using quick_send::Entry;
using send_line::Check;
using send_line::LineEnd;
using send_line::Message;
using send_line::Mode;

// QSettings cannot be copied, so handing one back by value relies on C++17 building it straight in
// the caller. The return has to stay a single unnamed object: a named local would not compile.
QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                   view_settings::kApplication);
}

// The two samples differ in every field. Between them mode, line end and check each take a value
// other than text, none and none, so a field lost on the way through the settings or the dialog
// shows up as a failed comparison.
const Entry kRead{"Ler", {Mode::kHex, "01 03 00 00 00 0A", LineEnd::kNone, Check::kModbus}};
const Entry kAt{"AT", {Mode::kText, "AT", LineEnd::kCrLf, Check::kNone}};

// Entry i is named "i" and holds the text "mi", so Numbered(13) begins with exactly the entries of
// Numbered(12). Comparing the two therefore checks both that a list was cut and that its end, not
// its start, was dropped.
QList<Entry> Numbered(int count) {
  QList<Entry> entries;
  for (int i = 0; i < count; ++i)
    entries.append({QString::number(i), {Mode::kText, QStringLiteral("m%1").arg(i)}});
  return entries;
}

class QuickSendTest : public ::testing::Test {
 protected:
  // Cleared before as well as after, so entries left behind by a run that was cut short cannot
  // reach the first test.
  void SetUp() override { Settings().clear(); }
  void TearDown() override { Settings().clear(); }
};

TEST_F(QuickSendTest, EntriesAreRememberedInOrderAndAtMostTwelve) {
  quick_send::Store({kRead, kAt});
  EXPECT_EQ(quick_send::Load(), (QList<Entry>{kRead, kAt}));
  // Entries 0 to 12 go in and the one named "12" is left out.
  quick_send::Store(Numbered(13));
  EXPECT_EQ(quick_send::Load(), Numbered(12));
  // An empty list has to replace the twelve stored just before. If storing it wrote nothing, they
  // would be read back here.
  quick_send::Store({});
  EXPECT_TRUE(quick_send::Load().isEmpty());
}

TEST_F(QuickSendTest, StoredEntriesThatAreCorruptReadAsDefaultsOrAreDropped) {
  {
    // The block ends the writer's life before Load runs, so its changes are handed over by then.
    QSettings settings = Settings();
    settings.beginWriteArray("quicksend/entries", 16);
    settings.setArrayIndex(0);
    settings.setValue("name", "A");
    // An unknown mode reads as text and the check 7 as none, while the valid "crlf" between them
    // is kept: one bad value does not spoil the rest of its entry.
    settings.setValue("mode", "banana");
    settings.setValue("text", "x");
    settings.setValue("lineEnd", "crlf");
    settings.setValue("check", 7);
    settings.setArrayIndex(1);  // neither a name nor a text: nothing to show or send
    settings.setValue("mode", "hex");
    settings.setArrayIndex(2);  // a text without a name
    settings.setValue("text", "AT");
    // A name without a text is enough for an entry to be kept. These bring the array to sixteen
    // places, more than the twelve that may be loaded.
    for (int i = 3; i < 16; ++i) {
      settings.setArrayIndex(i);
      settings.setValue("name", QString::number(i));
    }
    settings.endArray();
  }
  const QList<Entry> entries = quick_send::Load();
  // The limit counts the entries kept, not the places read. Place 1 is dropped, so places 0 and 2
  // to 12 make the twelve; cutting the array to twelve places first would leave eleven.
  ASSERT_EQ(entries.size(), 12);
  EXPECT_EQ(entries[0], (Entry{"A", {Mode::kText, "x", LineEnd::kCrLf, Check::kNone}}));
  EXPECT_EQ(entries[1], (Entry{"", {Mode::kText, "AT"}}));
  // After the dropped place each entry sits one lower than it was stored, so index 11 holds place
  // 12, and places 13 to 15 are left out.
  EXPECT_EQ(entries[11].name, "12");
}

// F1 and F3 are skipped, which leaves ten plain keys: index 0 is F2, 1 is F4, 2 is F5 and so on to
// F12 at 9. Index 10 starts again at F2 with Shift.
TEST(QuickSendKeys, AreTheFunctionKeysButHelpsAndFindsThenTheSameWithShift) {
  struct Case {
    qsizetype index;
    QKeySequence key;
  };
  for (const Case& c :
       {Case{0, QKeySequence(Qt::Key_F2)}, Case{1, QKeySequence(Qt::Key_F4)},
        Case{9, QKeySequence(Qt::Key_F12)}, Case{10, QKeySequence(Qt::SHIFT | Qt::Key_F2)},
        Case{11, QKeySequence(Qt::SHIFT | Qt::Key_F4)}})
    EXPECT_EQ(QuickSendRow::KeyFor(c.index), c.key) << c.index;
  // The cases above are samples. This pass covers each index an entry can have, since two buttons
  // sharing a key would leave it unclear which one is meant.
  QList<QKeySequence> keys;
  for (qsizetype i = 0; i < quick_send::kMaxEntries; ++i) {
    const QKeySequence key = QuickSendRow::KeyFor(i);
    EXPECT_FALSE(keys.contains(key)) << key.toString().toStdString();
    EXPECT_NE(key, QKeySequence(Qt::Key_F1));  // help's
    keys.append(key);
  }
}

class QuickSendRowTest : public QuickSendTest {
 protected:
  void SetUp() override {
    QuickSendTest::SetUp();
    Make();
  }
  void TearDown() override {
    // The row goes with its window before the base class clears the settings, so nothing it might
    // do while ending can leave entries for the next test.
    window.reset();
    QuickSendTest::TearDown();
  }
  // A new row in a window of its own, as a new run makes it.
  void Make() {
    // The old window deletes its row, so a row or button pointer taken before this call is
    // dangling afterwards and must be fetched again.
    window = std::make_unique<QWidget>();
    row = new QuickSendRow(window.get());
    chosen.clear();
    // The lambda holds the fixture's pointer and the connection lasts as long as the row. That
    // holds because TearDown destroys the row while the fixture is still alive.
    QObject::connect(row, &QuickSendRow::entryChosen,
                     [this](const Entry& entry) { chosen.push_back(entry); });
    apptest::ShowAndActivate(window.get());
  }

  std::unique_ptr<QWidget> window;
  // Owned by the window through Qt's parent link, so it is never deleted here.
  QuickSendRow* row = nullptr;
  std::vector<Entry> chosen;
};

TEST_F(QuickSendRowTest, ShowsOneButtonAnEntryOnlyWhenThereAreSomeAndRemembersThem) {
  EXPECT_TRUE(row->isHidden());
  EXPECT_TRUE(row->buttons().isEmpty());
  row->setEntries({kRead, kAt});
  EXPECT_FALSE(row->isHidden());
  ASSERT_EQ(row->buttons().size(), 2);
  EXPECT_EQ(row->buttons()[0]->text(), "Ler");
  EXPECT_EQ(row->buttons()[1]->text(), "AT");
  EXPECT_EQ(row->buttons()[0]->toolTip(),
            QString::fromUtf8("Envia (F2):\n«Ler»\n01 03 00 00 00 0A\nHex, fim de linha nenhum, "
                              "verificação Modbus CRC"));
  EXPECT_TRUE(row->buttons()[1]->toolTip().startsWith("Envia (F4):"));

  // Nothing is passed to the new row, so the two buttons can only come from what setEntries stored
  // earlier.
  Make();  // a new run
  ASSERT_EQ(row->buttons().size(), 2);
  EXPECT_EQ(row->entries(), (QList<Entry>{kRead, kAt}));
  row->setEntries(Numbered(14));
  EXPECT_EQ(row->buttons().size(), 12);
  EXPECT_TRUE(row->buttons()[11]->toolTip().startsWith("Envia (Shift+F4):"));
  row->setEntries({});
  EXPECT_TRUE(row->isHidden());
  // Hidden again in a new run: the empty list was stored too, not just shown.
  Make();
  EXPECT_TRUE(row->isHidden());
}

TEST_F(QuickSendRowTest, AClickOrTheKeyAsksForTheEntryOnlyWhileSendingIsOn) {
  row->setEntries({kRead, kAt});
  QPushButton* read = row->buttons()[0];
  EXPECT_FALSE(read->isEnabled());  // as the port starts, closed
  QTest::keyClick(window.get(), Qt::Key_F2);
  QTest::mouseClick(read, Qt::LeftButton);
  EXPECT_TRUE(chosen.empty());

  row->setSendingEnabled(true);
  EXPECT_TRUE(read->isEnabled());
  QTest::mouseClick(read, Qt::LeftButton);
  QTest::keyClick(window.get(), Qt::Key_F4);
  QTest::keyClick(window.get(), Qt::Key_F5);  // no third button
  EXPECT_EQ(chosen, (std::vector<Entry>{kRead, kAt}));

  // Held down, the key asks once: a device is not flooded by the keyboard's repeat.
  chosen.clear();
  // simulateEvent is used because keyClick cannot mark a press as a repeat. This is one real press
  // and two repeats, with a single release after them.
  for (bool repeat : {false, true, true})
    QTest::simulateEvent(window.get(), true, Qt::Key_F2, Qt::NoModifier, QString(), repeat);
  QTest::simulateEvent(window.get(), false, Qt::Key_F2, Qt::NoModifier, QString(), false);
  EXPECT_EQ(chosen.size(), 1u);

  row->setSendingEnabled(false);
  QTest::keyClick(window.get(), Qt::Key_F2);
  // Still the one from the held key, as the list was not cleared in between.
  EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(QuickSendRowTest, ANameIsShownAsItIsAndNeverBecomesAKey) {
  row->setEntries({{"R&W", {Mode::kText, "rw"}}, {"", {Mode::kText, "sem nome"}}});
  // Sending is on before Alt+W is tried; otherwise a disabled button would keep the list empty and
  // the test would prove nothing.
  row->setSendingEnabled(true);
  QPushButton* button = row->buttons()[0];
  // Qt reads a single "&" in a button's text as marking an Alt key, here Alt+W. The shown text
  // must therefore differ from the raw name, which the accessible name still carries.
  EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
  EXPECT_EQ(button->accessibleName(), "R&W");
  QTest::keyClick(window.get(), Qt::Key_W, Qt::AltModifier);
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(row->buttons()[1]->accessibleName(), "sem nome") << "named by its text";
}

class QuickSendDialogTest : public QuickSendTest {
 protected:
  void Open(const QList<Entry>& entries, views::Encoding encoding = views::Encoding::kWindows1252) {
    dialog = std::make_unique<QuickSendDialog>(entries, encoding);
    apptest::ShowAndActivate(dialog.get());
  }
  QStringList Items() const {
    QStringList items;
    for (int i = 0; i < dialog->list()->count(); ++i) items << dialog->list()->item(i)->text();
    return items;
  }
  void Choose(int row) { dialog->list()->setCurrentRow(row); }
  void ClickOk() { dialog->buttonBox()->button(QDialogButtonBox::Ok)->click(); }

  std::unique_ptr<QuickSendDialog> dialog;
};

TEST_F(QuickSendDialogTest, SpeaksPortugueseAndShowsTheChosenEntry) {
  Open({kRead, kAt});
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Botões de envio rápido"));
  QStringList buttons;
  for (QPushButton* b : {dialog->addButton(), dialog->removeButton(), dialog->upButton(),
                         dialog->downButton(), dialog->buttonBox()->button(QDialogButtonBox::Ok),
                         dialog->buttonBox()->button(QDialogButtonBox::Cancel)})
    buttons << b->text();
  EXPECT_EQ(buttons, (QStringList{"Adicionar", "Remover", "Subir", "Descer", "OK", "Cancelar"}));
  EXPECT_EQ(Items(), (QStringList{"F2: Ler", "F4: AT"}));
  EXPECT_EQ(dialog->nameEdit()->text(), "Ler");  // the first, chosen
  EXPECT_EQ(dialog->modeBox()->currentText(), "Hex");
  EXPECT_EQ(dialog->textEdit()->text(), "01 03 00 00 00 0A");
  EXPECT_EQ(dialog->checkBox()->currentText(), "Modbus CRC");
  Choose(1);
  EXPECT_EQ(dialog->nameEdit()->text(), "AT");
  EXPECT_EQ(dialog->lineEndBox()->currentText(), "CR LF");
  EXPECT_FALSE(dialog->downButton()->isEnabled());  // the last
  EXPECT_TRUE(dialog->upButton()->isEnabled());
  // Choosing a row fills the fields from the entry, and that filling must not be taken for typing
  // and written back.
  EXPECT_EQ(dialog->entries(), (QList<Entry>{kRead, kAt})) << "showing is no edit";

  Open({});
  EXPECT_FALSE(dialog->nameEdit()->isEnabled());
  EXPECT_FALSE(dialog->removeButton()->isEnabled());
  EXPECT_TRUE(dialog->addButton()->isEnabled());
}

TEST_F(QuickSendDialogTest, AddsEditsRemovesAndReorders) {
  Open({kRead, kAt});
  dialog->addButton()->click();
  ASSERT_EQ(dialog->list()->currentRow(), 2);
  EXPECT_TRUE(dialog->nameEdit()->hasFocus());
  QTest::keyClicks(dialog->nameEdit(), "Reset");
  dialog->modeBox()->setCurrentText("Hex");
  QTest::keyClicks(dialog->textEdit(), "01 06 00 01 00 01");
  dialog->checkBox()->setCurrentText("Modbus CRC");
  // The line end was not chosen above; switching to Hex sets it to none.
  const Entry reset{"Reset", {Mode::kHex, "01 06 00 01 00 01", LineEnd::kNone, Check::kModbus}};
  EXPECT_EQ(dialog->entries(), (QList<Entry>{kRead, kAt, reset}));
  EXPECT_EQ(Items(), (QStringList{"F2: Ler", "F4: AT", "F5: Reset"}));

  // The selection has to travel with the moved entry: two clicks take it from place 2 to 0 only if
  // the second still acts on the same one.
  dialog->upButton()->click();
  dialog->upButton()->click();
  EXPECT_EQ(dialog->entries(), (QList<Entry>{reset, kRead, kAt}));
  EXPECT_EQ(Items(), (QStringList{"F2: Reset", "F4: Ler", "F5: AT"})) << "keys follow places";
  EXPECT_FALSE(dialog->upButton()->isEnabled());
  dialog->downButton()->click();
  EXPECT_EQ(dialog->entries(), (QList<Entry>{kRead, reset, kAt}));
  EXPECT_EQ(dialog->list()->currentRow(), 1);

  // Removing shows the entry that takes its place, or the one before when it was the last.
  dialog->removeButton()->click();
  EXPECT_EQ(dialog->entries(), (QList<Entry>{kRead, kAt}));
  EXPECT_EQ(Items(), (QStringList{"F2: Ler", "F4: AT"}));
  EXPECT_EQ(dialog->nameEdit()->text(), "AT");
  dialog->removeButton()->click();
  EXPECT_EQ(dialog->nameEdit()->text(), "Ler");
  dialog->removeButton()->click();
  EXPECT_TRUE(dialog->entries().isEmpty());
  EXPECT_FALSE(dialog->nameEdit()->isEnabled());
}

TEST_F(QuickSendDialogTest, TakesTwelveAtMost) {
  Open(Numbered(11));
  dialog->addButton()->click();
  EXPECT_EQ(Items().last(), "Shift+F4: (sem nome)");
  EXPECT_FALSE(dialog->addButton()->isEnabled());
  // click() does nothing on a disabled button, so the count stays at twelve.
  dialog->addButton()->click();
  EXPECT_EQ(dialog->entries().size(), 12);
  dialog->removeButton()->click();
  EXPECT_TRUE(dialog->addButton()->isEnabled());
  Open(Numbered(15));
  EXPECT_EQ(dialog->entries(), Numbered(12));
}

TEST_F(QuickSendDialogTest, SwitchingAnEntryToHexTakesItsLineEndAway) {
  Open({kAt});
  dialog->modeBox()->setCurrentText("Hex");
  EXPECT_EQ(dialog->lineEndBox()->currentText(), "nenhum");
  EXPECT_EQ(dialog->entries()[0].message.end, LineEnd::kNone);
  // The line end is dropped at the moment of switching, not forbidden for hex entries.
  dialog->lineEndBox()->setCurrentText("CR");  // chosen after: kept
  EXPECT_EQ(dialog->entries()[0].message.end, LineEnd::kCr);
}

// "OK" takes only what the send line would send, and says why not on the entry at fault.
TEST_F(QuickSendDialogTest, OkRefusesANamelessOrUnsendableEntryAndSaysWhy) {
  struct Case {
    const char* name;
    Entry bad;
    views::Encoding encoding;
    QString reason;
  };
  // A name of blanks counts as no name. In "05 0G" the first group is valid, so the reason has to
  // point at the second.
  const Case cases[] = {
      {"nameless",
       {"  ", {Mode::kText, "x"}},
       views::Encoding::kWindows1252,
       QString::fromUtf8("O botão F4 não tem nome.")},
      {"bad hex",
       {"Mau", {Mode::kHex, "05 0G"}},
       views::Encoding::kWindows1252,
       QString::fromUtf8("«Mau»: «G» não é um dígito hexadecimal (em «0G»).")},
      {"nothing to send",
       {"Vazio", {Mode::kText, ""}},
       views::Encoding::kWindows1252,
       QString::fromUtf8("«Vazio»: Nada a enviar.")},
      {"not in the encoding",
       {"Seta", {Mode::kText, QString::fromUtf16(u"\u2192")}},
       views::Encoding::kWindows1252,
       QString::fromUtf16(u"«Seta»: O caractere «\u2192» não existe em Windows-1252 (escolha "
                          u"UTF-8 no menu do texto ou use \\xHH).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The faulty entry stands between two good ones, so row 1 being current afterwards shows that
    // the dialog moved there from the first. Its place also gives the F4 in the nameless case.
    Open({kRead, c.bad, kAt}, c.encoding);
    ClickOk();
    // A QDialog's result is Rejected until it is accepted, so this alone would also pass for a
    // dialog that closed; the visibility check tells the two apart.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(dialog->isVisible()) << "it stays open to be mended";
    EXPECT_EQ(dialog->list()->currentRow(), 1);
    EXPECT_EQ(dialog->reasonLabel()->text(), c.reason);
    QTest::keyClick(dialog->nameEdit(), Qt::Key_End);
    // Any edit clears the reason, even one that mends nothing: "Maua" still has its bad hex, and
    // only another OK would say so.
    QTest::keyClicks(dialog->nameEdit(), "a");
    EXPECT_TRUE(dialog->reasonLabel()->text().isEmpty()) << "it was about the entry as it was";
  }

  // The same arrow that Windows-1252 refused passes here, so the verdict depends on the encoding
  // the dialog was opened with.
  Open({kRead, {"Seta", {Mode::kText, QString::fromUtf16(u"\u2192")}}}, views::Encoding::kUtf8);
  ClickOk();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
}

}  // namespace

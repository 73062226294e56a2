// The window's framing through a real pseudo-terminal: the "Quadro" choices of the text
// area's menu, frames shown one a line with bad ones marked in every view, the check the send
// line adds to what it sends, and all of it remembered between runs.
#include <frames/framer.h>
#include <session/framing.h>
#include <support/pty_pair.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "received/received_view.h"
#include "received/view_settings.h"
#include "send/send_line.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                   view_settings::kApplication);
}

QAction* FindAction(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
    if (QMenu* sub = action->menu())
      if (QAction* found = FindAction(sub, text)) return found;
  }
  return nullptr;
}

const QString kBadCheck = QString::fromUtf8("  [verificação inválida]");

class WindowFramingTest : public WindowTest {
 protected:
  void SetUp() override {
    Settings().clear();
    WindowTest::SetUp();
  }
  void TearDown() override {
    if (form && form->SerialLine1->IsOpen()) form->btnStop->click();
    WindowTest::TearDown();
    Settings().clear();
  }

  QAction* Action(const QString& text) const {
    QAction* action = FindAction(form->Received()->Menu(), text);
    EXPECT_NE(action, nullptr) << text.toStdString();
    return action;
  }
  void Choose(const QString& text) {
    if (QAction* action = Action(text)) action->trigger();
  }
  void Open() {
    form->ComboBox1->setCurrentText(QString::fromStdString(pty.SlavePath()));
    form->ComboBox1Exit(form.get());
    form->btnStart->click();
    ASSERT_TRUE(form->SerialLine1->IsOpen());
  }
  bool LinesAtLeast(qsizetype count) {
    return WaitUntil([&] { return Lines().size() >= count; });
  }

  test::PtyPair pty;
};

TEST_F(WindowFramingTest, QuadroOffersTheFiveFramingsAndStartsWithSilence) {
  QMenu* quadro = nullptr;
  for (QAction* action : form->Received()->Menu()->actions())
    if (action->text() == "Quadro") quadro = action->menu();
  ASSERT_NE(quadro, nullptr);
  QStringList names;
  for (QAction* action : quadro->actions())
    if (!action->isSeparator() && !action->menu()) names << action->text();
  EXPECT_EQ(names, QStringList({QString::fromUtf8("Silêncio"), "Linha",
                                QString::fromUtf8("STX…ETX"), "Modbus RTU", "NMEA 0183"}));
  EXPECT_TRUE(Action(QString::fromUtf8("Silêncio"))->isChecked());
  EXPECT_EQ(form->SerialLine1->ReadInterval(), 250u);
  // The line end is a choice of Linha's alone.
  EXPECT_FALSE(Action("Fim de linha")->isEnabled());
  Choose("Linha");
  EXPECT_TRUE(Action("Fim de linha")->isEnabled());
  EXPECT_TRUE(Action("CR LF")->isChecked());
}

// Lines, not deliveries: two in one burst are two lines, one split across two deliveries is
// one, and a line that never ends comes out marked once its silence has passed.
TEST_F(WindowFramingTest, LinhaShowsEachLineOnceWhateverTheDeliveries) {
  Choose("Linha");
  Choose("LF");
  Open();
  const std::string sent =
      "one\ntwo\nthr"
      "ee\ntail";
  pty.Send("one\ntwo\n");
  ASSERT_TRUE(LinesAtLeast(2));
  EXPECT_EQ(Lines(), QStringList({"one", "two"}));

  pty.Send("thr");
  ASSERT_TRUE(WaitUntil([&] { return form->Session().HoldingFrame(); }));
  EXPECT_EQ(Lines().size(), 2);  // held, not shown in part
  pty.Send("ee\n");
  ASSERT_TRUE(LinesAtLeast(3));
  EXPECT_EQ(Lines().last(), "three");
  EXPECT_FALSE(form->Session().HoldingFrame());  // nothing held: no timer wakes

  pty.Send("tail");
  ASSERT_TRUE(LinesAtLeast(4));
  EXPECT_EQ(Lines(), QStringList({"one", "two", "three", QString::fromUtf8("tail  [incompleto]")}));
  // The raw bytes stay as the line gave them.
  std::string raw;
  const_cast<RawSpool&>(form->Received()->Spool()).CopyTo([&](const char* data, std::size_t size) {
    raw.append(data, size);
  });
  EXPECT_EQ(raw, sent);
}

// A new choice applies to what arrives next; what the old framing held comes out, never lost.
TEST_F(WindowFramingTest, ChangingTheFramingGivesOutWhatWasHeld) {
  Choose("Linha");
  Open();
  pty.Send("part");
  ASSERT_TRUE(WaitUntil([&] { return form->Session().HoldingFrame(); }));
  Choose(QString::fromUtf8("Silêncio"));
  EXPECT_EQ(Lines(), QStringList({QString::fromUtf8("part  [incompleto]")}));
  EXPECT_FALSE(form->Session().HoldingFrame());
  pty.Send("a\r\nb\r\n");  // one burst again: one line per delivery, as before
  ASSERT_TRUE(LinesAtLeast(3));
  EXPECT_EQ(Lines().mid(1, 2), QStringList({"a", "b"}));
}

// Two Modbus replies back to back are two frames; a reply with a damaged CRC is one frame,
// marked in every view and after every redraw.
TEST_F(WindowFramingTest, ModbusRtuSplitsRepliesAndMarksADamagedCrc) {
  Choose("Modbus RTU");
  Choose("Hexadecimal");
  Open();
  EXPECT_EQ(form->SerialLine1->ReadInterval(), 1u);  // bytes reach the framer as they come
  pty.Send(std::string("\x01\x03\x02\x00\x2A\x39\x9B\x01\x03\x02\x00\x2B\xF8\x5B", 14));
  ASSERT_TRUE(LinesAtLeast(2));
  pty.Send(std::string("\x01\x03\x02\x00\x2A\x39\x9C", 7));
  ASSERT_TRUE(LinesAtLeast(3));
  QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("01 03 02 00 2A 39 9B ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("01 03 02 00 2B F8 5B ")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("01 03 02 00 2A 39 9C ")) << lines[2].toStdString();
  EXPECT_FALSE(lines[0].contains(kBadCheck));
  EXPECT_FALSE(lines[1].contains(kBadCheck));
  EXPECT_TRUE(lines[2].endsWith(kBadCheck)) << lines[2].toStdString();

  for (const char* view : {"Texto com controles", "Texto", "Carimbo de hora"}) {
    Choose(QString::fromUtf8(view));
    lines = Lines();
    ASSERT_EQ(lines.size(), 3) << view;
    EXPECT_TRUE(lines[2].endsWith(kBadCheck)) << view << ": " << lines[2].toStdString();
    EXPECT_FALSE(lines[1].endsWith(kBadCheck)) << view;
  }
}

// The line refuses the speed asked (0) and keeps its 38400 bit/s: Modbus frames are timed for
// the 38400 read back (3.5 characters: about 1 ms, after the 1 ms read interval), not for the
// speed asked. A reply that pauses in its middle is two frames there.
TEST_F(WindowFramingTest, ModbusIsTimedForTheSpeedTheLineRunsAtNotTheOneAsked) {
  Choose("Modbus RTU");
  Choose("Hexadecimal");
  form->ComboBox2->setEditText("0");
  LeaveByTab(form->ComboBox2);
  ASSERT_EQ(form->SerialLine1->BaudRate(), 0);
  Open();
  ASSERT_EQ(form->SerialLine1->ActualLine().BaudRate, 38400u);
  // Function 0x41 has no length of its own: only silence ends its frame.
  pty.Send(std::string("\x01\x41\x00\x00", 4));
  ASSERT_TRUE(LinesAtLeast(1)) << "the first half ends at 38400's silence";
  pty.Send(std::string(10, '\x55'));
  ASSERT_TRUE(LinesAtLeast(2));
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("01 41 00 00 ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("55 55 55 55 ")) << lines[1].toStdString();
  // However the machine's timing fell: the framer's silence is 38400's, not the speed asked's.
  session::Framing modbus;
  modbus.mode = frames::Mode::kModbus;
  TLineSettings asked = form->SerialLine1->ActualLine();
  asked.BaudRate = 0;
  const frames::Options* inUse = form->Session().FramerInUse();
  ASSERT_NE(inUse, nullptr);
  const frames::Options atTheLine =
      session::FramerOptionsFor(modbus, form->SerialLine1->ActualLine(), 1);
  EXPECT_EQ(inUse->gap, atTheLine.gap);
  EXPECT_EQ(inUse->characterTime, atTheLine.characterTime);
  EXPECT_NE(inUse->characterTime, session::FramerOptionsFor(modbus, asked, 1).characterTime);
}

TEST_F(WindowFramingTest, Nmea0183MarksABadChecksumAndNotAGoodOne) {
  Choose("NMEA 0183");
  Open();
  pty.Send(
      "$GPGLL,4916.45,N,12311.12,W,225444,A,*1D\r\n$GPGLL,4916.45,N,12311.12,W,225444,A,*1E\r\n");
  ASSERT_TRUE(LinesAtLeast(2));
  EXPECT_EQ(Lines(), QStringList({"$GPGLL,4916.45,N,12311.12,W,225444,A,*1D",
                                  "$GPGLL,4916.45,N,12311.12,W,225444,A,*1E" + kBadCheck}));
}

struct CheckCase {
  const char* name;
  int mode;  // 0 text, 1 hex
  QString line;
  int lineEnd;  // nenhum, CR, LF, CR LF
  QString check;
  std::string sent;
};

// What reaches the far end is the line with its check, from a real send through the port.
TEST_F(WindowFramingTest, TheSendLineAppendsTheChosenCheck) {
  const std::vector<CheckCase> cases{
      {"modbus", 1, "01 03 00 00 00 0A", 0, "Modbus CRC",
       std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)},
      {"nmea replaces the line end", 0, "$GPGLL,4916.45,N,12311.12,W,225444,A,", 3, "NMEA",
       "$GPGLL,4916.45,N,12311.12,W,225444,A,*1D\r\n"},
      {"bcc after stx", 0, "\\x02xyz\\x03", 0, "BCC", "\x02xyz\x03x"},
      {"none", 0, "ABC", 1, "nenhuma", "ABC\r"},
  };
  Open();
  SendLine* line = form->SendLineWidget();
  for (const CheckCase& c : cases) {
    line->modeBox()->setCurrentIndex(c.mode);
    line->edit()->setText(c.line);
    line->lineEndBox()->setCurrentIndex(c.lineEnd);
    line->checkBox()->setCurrentText(c.check);
    ASSERT_EQ(line->checkBox()->currentText(), c.check);
    line->sendButton()->click();
    const std::vector<std::uint8_t> got = pty.Receive(c.sent.size(), 5000);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.sent) << c.name;
  }

  // The repeat sends the checked bytes too.
  line->modeBox()->setCurrentIndex(1);
  line->edit()->setText("01 03 00 00 00 0A");
  line->lineEndBox()->setCurrentIndex(0);
  line->checkBox()->setCurrentText("Modbus CRC");
  line->intervalBox()->setValue(SendLine::kShortestRepeatMs);
  line->repeatBox()->setChecked(true);
  const std::string poll("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8);
  std::string far;
  ASSERT_TRUE(WaitUntil([&] {  // the timer runs in the event loop, served while waiting
    const std::vector<std::uint8_t> more = pty.Receive(3 * poll.size() - far.size(), 1);
    far.append(more.begin(), more.end());
    return far.size() >= 3 * poll.size();
  }));
  line->repeatBox()->setChecked(false);
  EXPECT_EQ(far, poll + poll + poll);
}

// "qualquer": an instrument that answers with CR alone gives a line a reply, one with CR LF
// too, and no reply's closing line end shows as an empty line, whichever it was.
TEST_F(WindowFramingTest, QualquerEndsALineAtCrLfOrCrLf) {
  Choose("Linha");
  Choose("qualquer");
  EXPECT_EQ(form->Received()->LineEnd(), frames::LineEnd::kAny);
  Open();
  pty.Send("+1.00\r+2.00\r\n+3.00\n");
  ASSERT_TRUE(LinesAtLeast(3));
  pty.Send("+4.00\r");  // its LF may still come: shown once the line's gap has passed
  ASSERT_TRUE(LinesAtLeast(4));
  EXPECT_EQ(Lines(), QStringList({"+1.00", "+2.00", "+3.00", "+4.00"}));
}

TEST_F(WindowFramingTest, TheChoicesAreRememberedAndCorruptOnesReadAsDefaults) {
  Choose("Linha");
  Choose("CR");
  form->SendLineWidget()->checkBox()->setCurrentText("BCC");
  form.reset();
  form = std::make_unique<TForm1>();
  EXPECT_EQ(form->Received()->Framing(), frames::Mode::kLine);
  EXPECT_EQ(form->Received()->LineEnd(), frames::LineEnd::kCr);
  EXPECT_TRUE(Action("Linha")->isChecked());
  EXPECT_TRUE(Action("CR")->isChecked());
  EXPECT_EQ(form->SendLineWidget()->checkBox()->currentText(), "BCC");
  Choose("qualquer");
  form.reset();
  form = std::make_unique<TForm1>();
  EXPECT_EQ(form->Received()->LineEnd(), frames::LineEnd::kAny);
  EXPECT_TRUE(Action("qualquer")->isChecked());

  Choose("Modbus RTU");
  form.reset();
  form = std::make_unique<TForm1>();
  EXPECT_EQ(form->Received()->Framing(), frames::Mode::kModbus);
  EXPECT_EQ(form->SerialLine1->ReadInterval(), 1u);  // for the next opening

  form.reset();
  Settings().setValue("received/frame", "banana");
  Settings().setValue("received/lineEnd", 7);
  Settings().setValue("sendline/check", 99);
  form = std::make_unique<TForm1>();
  EXPECT_EQ(form->Received()->Framing(), frames::Mode::kSilence);
  EXPECT_EQ(form->Received()->LineEnd(), frames::LineEnd::kCrLf);
  EXPECT_EQ(form->SendLineWidget()->checkBox()->currentText(), "nenhuma");
  EXPECT_EQ(form->SerialLine1->ReadInterval(), 250u);
}

}  // namespace

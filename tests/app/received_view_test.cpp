// The text area's context menu: the three views of received bursts, time stamps, saving what
// is shown and the raw bytes, clearing, and remembering the choices between runs.
#include "received/received_view.h"

#include <support/files.h>
#include <support/pty_pair.h>
#include <views/byte_views.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "received/memo_appender.h"
#include "received/view_settings.h"
#include "texts/windows1252.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;
using views::View;

QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                   view_settings::kApplication);
}

std::string AllByteValues() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

// Bursts holding every byte value, the framing bytes of instrument replies, line ends at the
// start, middle and end, and an empty one.
const std::vector<std::string>& Bursts() {
  static const std::vector<std::string> bursts{
      AllByteValues(),  "\x02ST,GS,+00012.34 kg\x03\r\n", "", "\x06",
      "\r\nmid\rdle\n", std::string("\x15\0\xe7\x80", 4),
  };
  return bursts;
}

// The lines `bursts` show in `view`: each burst on lines of its own, its closing LF or CR LF
// ending its line in the text view. Control pictures, as the suite's font shows them.
QStringList Expected(View view, const std::vector<std::string>& bursts,
                     views::Encoding encoding = views::Encoding::kWindows1252) {
  QStringList lines;
  for (std::string b : bursts) {
    if (view == View::kText && !b.empty() && b.back() == '\n') {
      b.pop_back();
      if (!b.empty() && b.back() == '\r') b.pop_back();
    }
    const std::string text = views::BurstText(
        view, WindowTextStyle(encoding), reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    lines += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).split(u'\n');
  }
  return lines;
}

// Whether `lines` line up as columns in `font`: every character they hold has the same
// advance, and a whole line is as wide as its characters side by side (no kerning either).
::testing::AssertionResult LineUp(const QFont& font, const QStringList& lines) {
  const QFontMetricsF metrics(font);
  const auto same = [](qreal a, qreal b) { return std::abs(a - b) < 1.0 / 64; };
  const qreal advance = metrics.horizontalAdvance(QStringLiteral("0"));
  QString odd;
  for (const QString& line : lines)
    for (QChar c : line)
      if (!same(metrics.horizontalAdvance(QString(c)), advance) && !odd.contains(c)) odd += c;
  if (!odd.isEmpty())
    return ::testing::AssertionFailure()
           << "in " << QFontInfo(font).family().toStdString() << " these differ from the "
           << advance << " px of '0': " << odd.toStdString();
  for (const QString& line : lines)
    if (!same(metrics.horizontalAdvance(line), advance * line.size()))
      return ::testing::AssertionFailure()
             << "the line \"" << line.toStdString() << "\" is " << metrics.horizontalAdvance(line)
             << " px wide, not " << line.size() << " x " << advance;
  return ::testing::AssertionSuccess();
}

class ReceivedViewTest : public WindowTest {
 protected:
  // Every test starts as a user who never chose anything, and leaves nothing chosen behind
  // for the window's other tests.
  void SetUp() override {
    Settings().clear();
    WindowTest::SetUp();
    view = form->Received();
  }
  void TearDown() override {
    WindowTest::TearDown();
    Settings().clear();
  }

  void Receive(const std::string& bytes) {
    form->SerialLine1ReceiveData(const_cast<char*>(bytes.data()),
                                 static_cast<std::uint16_t>(bytes.size()));
  }
  void ReceiveAll(const std::vector<std::string>& bursts) {
    for (const std::string& b : bursts) Receive(b);
  }

  QAction* Action(const QString& text) const {
    for (QAction* action : view->Menu()->actions())
      if (action->text() == text) return action;
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
  }
  void Choose(const QString& text) { Action(text)->trigger(); }

  // Arrivals from a fixed clock, `ms` after a fixed moment.
  void UseClockAt(const int* ms) {
    view->SetClock([ms] {
      return views::Arrival{kWallBase + std::chrono::milliseconds(*ms),
                            kSteadyBase + std::chrono::milliseconds(*ms)};
    });
  }
  static inline const auto kWallBase =
      std::chrono::system_clock::from_time_t(1709642096) + std::chrono::milliseconds(789);
  static inline const auto kSteadyBase =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(5);

  // The local time of the fixed moment plus `ms`, as the stamp shows it.
  static QString LocalTime(int ms) {
    const auto t = kWallBase + std::chrono::milliseconds(ms);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    return QString::asprintf("%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                             static_cast<int>(millis));
  }

  // Saves through the menu entry `entry` into `path` (the chooser answers with it).
  void SaveThrough(const QString& entry, const std::string& path) {
    view->SetFileChooser(
        [path](QWidget*, const QString&, const QString&) { return QString::fromStdString(path); });
    Choose(entry);
  }

  ReceivedView* view = nullptr;
  test::TempDir dir;
};

TEST_F(ReceivedViewTest, ARightClickOffersTheMenuInPortuguese) {
  QWidget* viewport = form->Memo1->viewport();
  const QPoint at(20, 20);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QApplication::sendEvent(viewport, &click);
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == view->Menu(); }));

  QStringList texts;
  for (QAction* action : view->Menu()->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{"Copiar", "Selecionar tudo", "Localizar…", "", "Texto",
                                "Texto com controles", "Hexadecimal", "Tamanho do texto", "",
                                "Codificação", "Quadro", "Carimbo de hora", "", "Salvar…",
                                "Salvar bytes brutos…", "", "Limpar"}));
  EXPECT_TRUE(Action("Texto")->isChecked());  // the default, as the window always showed
  EXPECT_FALSE(Action("Carimbo de hora")->isChecked());
  EXPECT_FALSE(Action("Copiar")->isEnabled());  // nothing selected

  // A real click on an entry.
  Receive(
      "\x02"
      "abc");
  QAction* hex = Action("Hexadecimal");
  QTest::mouseClick(view->Menu(), Qt::LeftButton, {}, view->Menu()->actionGeometry(hex).center());
  EXPECT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
  EXPECT_EQ(view->View(), View::kHex);
  EXPECT_TRUE(hex->isChecked());
  EXPECT_FALSE(Action("Texto")->isChecked());
  EXPECT_EQ(Lines(), Expected(View::kHex, {"\x02"
                                           "abc"}));

  Choose("Selecionar tudo");
  EXPECT_TRUE(Action("Copiar")->isEnabled());
  EXPECT_TRUE(errors.empty());
}

// Each view shows every burst on lines of its own; switching redraws what was received, and
// bursts that arrive afterwards come in the new view. Back in "Texto", the text area is
// exactly what it was before any switch.
TEST_F(ReceivedViewTest, EveryViewShowsEveryBurstAndSwitchingRedrawsWhatIsThere) {
  std::vector<std::string> received(Bursts().begin(), Bursts().begin() + 3);
  ReceiveAll(received);
  const QStringList asFirstShown = Lines();
  EXPECT_EQ(asFirstShown, Expected(View::kText, received));

  const struct {
    const char* entry;
    View view;
  } steps[] = {{"Texto com controles", View::kControls},
               {"Hexadecimal", View::kHex},
               {"Texto", View::kText}};
  const QFont windowFont = form->Memo1->font();
  const QPlainTextEdit::LineWrapMode windowWrap = form->Memo1->lineWrapMode();
  std::size_t next = received.size();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.entry);
    Choose(step.entry);
    EXPECT_EQ(view->View(), step.view);
    // Hex rows line up only in a font whose glyphs are of one width, unwrapped; the text views
    // keep the window's font and the text area's wrapping.
    if (step.view == View::kHex) {
      EXPECT_TRUE(LineUp(form->Memo1->font(), Lines()));  // every byte value is among them
      EXPECT_EQ(form->Memo1->font().pointSizeF(), windowFont.pointSizeF());
      EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    } else {
      EXPECT_EQ(form->Memo1->font(), windowFont);
      EXPECT_EQ(form->Memo1->lineWrapMode(), windowWrap);
    }
    EXPECT_EQ(Lines(), Expected(step.view, received));
    received.push_back(Bursts()[next++]);
    Receive(received.back());
    EXPECT_EQ(Lines(), Expected(step.view, received));
  }
  Choose("Texto com controles");
  Choose("Texto");
  EXPECT_EQ(Lines().mid(0, asFirstShown.size()), asFirstShown);

  // What the views look like, told without the library.
  Choose("Texto com controles");
  EXPECT_TRUE(Lines().contains("<STX>ST,GS,+00012.34 kg<ETX><CR><LF>"));
  EXPECT_TRUE(Lines().contains("<ACK>"));
  Choose("Hexadecimal");
  EXPECT_EQ(Lines().first(), "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................");
  EXPECT_EQ(Lines().size(), Expected(View::kHex, received).size());
  EXPECT_TRUE(errors.empty());
}

// Lines still queued for the next round when the view changes are redrawn once: none lost,
// none twice, also after the queued flush would have run.
TEST_F(ReceivedViewTest, ASwitchWithLinesStillQueuedNeitherLosesNorRepeatsThem) {
  std::vector<std::string> received;
  for (int i = 0; i < 50; ++i) received.push_back("reply " + std::to_string(i) + "\r\n");
  ReceiveAll(received);  // queued: the event loop has not run since
  Choose("Hexadecimal");
  const QStringList hex = Expected(View::kHex, received);
  EXPECT_EQ(MemoAppender::Lines(form->Memo1), hex);
  ASSERT_TRUE(apptest::WaitForZeroTimersStartedSoFar());  // the round the flush was due in
  EXPECT_EQ(MemoAppender::Lines(form->Memo1), hex);
  EXPECT_EQ(Lines(), hex);
  // The redrawn document keeps the text area's bound (100,000 lines and the empty one the caret
  // waits on) and keeps no undo history.
  EXPECT_EQ(form->Memo1->document()->maximumBlockCount(), 100001);
  EXPECT_FALSE(form->Memo1->document()->isUndoRedoEnabled());
}

// More lines than the text area keeps: a redraw shows the newest 100,000, which are the
// lines the text area held when they came in one by one.
TEST_F(ReceivedViewTest, ARedrawKeepsTheNewestLinesUpToTheTextAreasBound) {
  std::vector<std::string> received;
  int line = 0;
  for (int b = 0; b < 1000; ++b) {
    std::string burst;
    for (int l = 0; l < 101; ++l) burst += (l ? "\n" : "") + std::to_string(line++);
    received.push_back(burst);
  }
  ReceiveAll(received);
  const QStringList live = Lines();
  ASSERT_EQ(live.size(), 100000);
  EXPECT_EQ(live.first(), QString::number(line - 100000));
  Choose("Texto com controles");
  const QStringList controls = Lines();
  ASSERT_EQ(controls.size(), 100000);
  EXPECT_EQ(controls.first(), QString::number(line - 100000) + "<LF>");
  EXPECT_EQ(controls.last(), QString::number(line - 1));
  Choose("Texto");
  EXPECT_EQ(Lines(), live);
}

TEST_F(ReceivedViewTest, StampsShowTheLocalArrivalAndTheGapSinceThePreviousBurst) {
  int ms = 0;
  UseClockAt(&ms);
  Receive("a");
  ms = 1234;
  Receive("b\r\nc");
  ms = 61500;
  Receive("d");
  const QStringList plain = Lines();

  Choose("Carimbo de hora");
  EXPECT_TRUE(view->Stamped());
  const QString indent(LocalTime(0).size() + QString(" +1.234 s ").size(), u' ');
  EXPECT_EQ(Lines(), (QStringList{LocalTime(0) + " +0.000 s a", LocalTime(1234) + " +1.234 s b",
                                  indent + "c", LocalTime(61500) + " +60.266 s d"}));
  ms = 62000;
  Receive("e");
  EXPECT_EQ(Lines().last(), LocalTime(62000) + " +0.500 s e");

  Choose("Hexadecimal");  // stamps go with every view
  // The hex rows keep room for a longer gap, so they line up.
  EXPECT_TRUE(Lines().first().startsWith(LocalTime(0) + "     +0.000 s 61 "));
  EXPECT_TRUE(Lines().last().startsWith(LocalTime(62000) + "     +0.500 s 65 "));
  EXPECT_TRUE(Lines()[2].startsWith(LocalTime(61500) + "    +60.266 s 64 "));
  EXPECT_TRUE(LineUp(form->Memo1->font(), Lines()));

  Choose("Texto");
  Choose("Carimbo de hora");
  EXPECT_FALSE(view->Stamped());
  EXPECT_EQ(Lines(), plain + QStringList{"e"});

  // "Limpar" keeps the last arrival: the next gap is still the true one.
  Choose("Limpar");
  Choose("Carimbo de hora");
  ms = 65000;
  Receive("f");
  EXPECT_EQ(Lines(), QStringList{LocalTime(65000) + " +3.000 s f"});
}

// Real replies through a pseudo-terminal, stamped by the real clocks: the times never go
// back, and each gap is the difference of the times shown.
TEST_F(ReceivedViewTest, RealArrivalsAreStampedInOrderWithTheirGaps) {
  test::PtyPair pty;
  form->ComboBox1->setCurrentText(QString::fromStdString(pty.SlavePath()));
  form->ComboBox1Exit(form.get());
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  Choose("Carimbo de hora");
  for (int i = 0; i < 3; ++i) {
    pty.Send("reply " + std::to_string(i));
    ASSERT_TRUE(WaitUntil([&] { return Lines().size() >= i + 1; }));
    ASSERT_EQ(Lines().size(), i + 1) << "reply " << i << " shown on more than one line";
  }
  const QRegularExpression stamp(
      R"(^(\d\d):(\d\d):(\d\d)\.(\d\d\d) \+(\d+)\.(\d\d\d) s reply (\d)$)");
  std::vector<long> shownMs;
  for (int i = 0; i < 3; ++i) {
    const QRegularExpressionMatch m = stamp.match(Lines()[i]);
    ASSERT_TRUE(m.hasMatch()) << Lines()[i].toStdString();
    EXPECT_EQ(m.captured(7), QString::number(i));
    long at =
        ((m.captured(1).toLong() * 60 + m.captured(2).toLong()) * 60 + m.captured(3).toLong()) *
            1000 +
        m.captured(4).toLong();
    const long gap = m.captured(5).toLong() * 1000 + m.captured(6).toLong();
    if (i == 0) {
      EXPECT_EQ(gap, 0);
    } else {
      if (at < shownMs.back() - 12 * 3600 * 1000) at += 24 * 3600 * 1000;  // past midnight
      EXPECT_GE(at, shownMs.back());
      // Each clock is cut to the millisecond on its own, and the wall clock may be slewed.
      EXPECT_NEAR(gap, at - shownMs.back(), 3);
      EXPECT_GT(gap, 0);
    }
    shownMs.push_back(at);
  }
  form->btnStop->click();
}

TEST_F(ReceivedViewTest, SalvarWritesWhatTheTextAreaShowsInUtf8) {
  ReceiveAll(Bursts());
  Choose("Texto com controles");
  Receive(
      "\xe7\x02"
      "queued");  // still queued when the save runs
  const std::string path = dir.File("shown.txt");
  SaveThrough("Salvar…", path);
  ASSERT_TRUE(errors.empty()) << errors[0].text.toStdString();
  const QStringList lines = Lines();
  EXPECT_EQ(lines.last(), "ç<STX>queued");
  EXPECT_EQ(test::ReadWholeFile(path), (lines.join(u'\n') + u'\n').toStdString());
}

// The raw bytes are exactly what the far end sent through the component, every byte value
// included, in whichever view the text area is.
TEST_F(ReceivedViewTest, SalvarBytesBrutosIsByteEqualToWhatTheFarEndSent) {
  test::PtyPair pty;
  form->ComboBox1->setCurrentText(QString::fromStdString(pty.SlavePath()));
  form->ComboBox1Exit(form.get());
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  Choose("Hexadecimal");
  std::string sent = AllByteValues() + "\r\n";
  std::mt19937 random(1709);
  for (int i = 0; i < 100000; ++i) sent += static_cast<char>(random());
  pty.Send(sent);
  ASSERT_TRUE(WaitUntil([&] { return view->Store().Bytes() >= sent.size(); }, 30000));
  EXPECT_EQ(view->Store().Bytes(), sent.size());
  const std::string path = dir.File("raw.bin");
  SaveThrough("Salvar bytes brutos…", path);
  ASSERT_TRUE(errors.empty()) << errors[0].text.toStdString();
  EXPECT_TRUE(test::ReadWholeFile(path) == sent);
  form->btnStop->click();
}

TEST_F(ReceivedViewTest, ACancelledChoiceOfFileDoesNothing) {
  Receive("kept");
  int asked = 0;
  view->SetFileChooser([&](QWidget* parent, const QString& caption, const QString&) {
    ++asked;
    EXPECT_EQ(parent, form.get());
    EXPECT_FALSE(caption.isEmpty());
    return QString();
  });
  Choose("Salvar…");
  Choose("Salvar bytes brutos…");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_EQ(Lines(), QStringList{"kept"});
}

// A save that fails says why in the window's exception box and loses nothing: the same save
// to a good place afterwards holds everything.
TEST_F(ReceivedViewTest, AFailedSaveSaysWhyAndLosesNothing) {
  ReceiveAll(Bursts());
  const std::string missing = dir.File("missing/out.txt");
  for (const char* entry : {"Salvar…", "Salvar bytes brutos…"}) {
    SCOPED_TRACE(entry);
    errors.clear();
    SaveThrough(entry, missing);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Comunicação");
    EXPECT_EQ(errors[0].text, QString::fromStdString("Não foi possível salvar \"" + missing +
                                                     "\": a pasta não existe."));
  }
  EXPECT_EQ(Lines(), Expected(View::kText, Bursts()));
  errors.clear();
  SaveThrough("Salvar bytes brutos…", dir.File("raw.bin"));
  std::string all;
  for (const std::string& b : Bursts()) all += b;
  EXPECT_TRUE(test::ReadWholeFile(dir.File("raw.bin")) == all);
  EXPECT_TRUE(errors.empty());
}

// "Limpar" empties the text area, lines still queued included, and what is kept for the views
// and the raw save: only what comes afterwards is there.
TEST_F(ReceivedViewTest, LimparEmptiesTheTextAreaAndWhatIsKept) {
  ReceiveAll(Bursts());
  form->FlushReceived();
  Receive("queued");
  Choose("Limpar");
  EXPECT_TRUE(MemoAppender::Lines(form->Memo1).isEmpty());
  ASSERT_TRUE(apptest::WaitForZeroTimersStartedSoFar());  // the round the flush was due in
  EXPECT_TRUE(MemoAppender::Lines(form->Memo1).isEmpty());
  EXPECT_TRUE(Lines().isEmpty());
  EXPECT_EQ(view->Store().Size(), 0u);

  Receive("after");
  EXPECT_EQ(Lines(), QStringList{"after"});
  Choose("Hexadecimal");
  EXPECT_EQ(Lines(), Expected(View::kHex, {"after"}));
  SaveThrough("Salvar bytes brutos…", dir.File("raw.bin"));
  EXPECT_EQ(test::ReadWholeFile(dir.File("raw.bin")), "after");
  EXPECT_TRUE(errors.empty());
}

TEST_F(ReceivedViewTest, TheChoicesAreRememberedBetweenRuns) {
  Choose("Hexadecimal");
  Choose("Carimbo de hora");
  form.reset();  // the program ends
  EXPECT_TRUE(std::filesystem::exists(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString() +
                                      "/comunicacao/comunicacao.conf"));

  form = std::make_unique<TForm1>();
  apptest::ShowAndActivate(form.get());
  view = form->Received();
  EXPECT_EQ(view->View(), View::kHex);
  EXPECT_TRUE(view->Stamped());
  EXPECT_TRUE(Action("Hexadecimal")->isChecked());
  EXPECT_TRUE(Action("Carimbo de hora")->isChecked());
  int ms = 0;
  UseClockAt(&ms);
  Receive("A");
  EXPECT_EQ(Lines(), QStringList{LocalTime(0) + "     +0.000 s 41" + QString(46, u' ') + "  A"});
}

QAction* SubmenuAction(QMenu* menu, const QString& submenu, const QString& text) {
  for (QAction* action : menu->actions())
    if (action->menu() != nullptr && action->text() == submenu)
      for (QAction* inner : action->menu()->actions())
        if (inner->text() == text) return inner;
  ADD_FAILURE() << "no menu entry " << submenu.toStdString() << " > " << text.toStdString();
  return nullptr;
}

// The encoding redraws the text views, leaves the hex rows alone, tells the send line, and
// is remembered.
TEST_F(ReceivedViewTest, TheEncodingIsAChoiceOfTheMenuRedrawnAndRemembered) {
  QAction* windows1252 = SubmenuAction(view->Menu(), "Codificação", "Windows-1252");
  QAction* utf8 = SubmenuAction(view->Menu(), "Codificação", "UTF-8");
  ASSERT_TRUE(windows1252 && utf8);
  EXPECT_TRUE(windows1252->isChecked());  // the default, as the window always read bytes
  EXPECT_EQ(view->Encoding(), views::Encoding::kWindows1252);

  const std::vector<std::string> received{"A\xC3\xA7\xC3\xA3o\x05", "caf\xE9", "\xE2\x82"};
  ReceiveAll(received);
  EXPECT_EQ(Lines(),
            (QStringList{QString::fromUtf16(u"A\u00C3\u00A7\u00C3\u00A3o\u2405"),
                         QString::fromUtf16(u"caf\u00E9"), QString::fromUtf16(u"\u00E2\u201A")}));

  std::vector<views::Encoding> told;
  QObject::connect(view, &ReceivedView::EncodingChanged,
                   [&](views::Encoding encoding) { told.push_back(encoding); });
  utf8->trigger();
  EXPECT_TRUE(utf8->isChecked());
  EXPECT_FALSE(windows1252->isChecked());
  EXPECT_EQ(told, std::vector<views::Encoding>{views::Encoding::kUtf8});
  // Redrawn; the code page's text and the cut sequence show byte by byte.
  EXPECT_EQ(Lines(),
            (QStringList{QString::fromUtf16(u"A\u00E7\u00E3o\u2405"),
                         QString::fromUtf16(u"caf\u00E9"), QString::fromUtf16(u"\u00E2\u201A")}));
  Receive("\xE2\x82\xAC");
  EXPECT_EQ(Lines().last(), QString::fromUtf16(u"\u20AC"));
  Choose("Texto com controles");
  EXPECT_EQ(Lines().first(), QString::fromUtf16(u"A\u00E7\u00E3o<ENQ>"));
  Choose("Hexadecimal");  // one byte a character, whatever the encoding
  EXPECT_TRUE(Lines().first().endsWith(QString::fromUtf16(u"A\u00C3\u00A7\u00C3\u00A3o.")))
      << Lines().first().toStdString();

  form.reset();
  form = std::make_unique<TForm1>();
  view = form->Received();
  EXPECT_EQ(view->Encoding(), views::Encoding::kUtf8);
  EXPECT_TRUE(SubmenuAction(view->Menu(), "Codificação", "UTF-8")->isChecked());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ReceivedViewTest, AStoredValueItDoesNotKnowReadsAsTheDefault) {
  form.reset();
  struct Stored {
    const char* view;
    const char* stamped;
  };
  for (const Stored& stored : {Stored{"banana", "sim"}, Stored{"", "1"}, Stored{"HEX", "yes"}}) {
    SCOPED_TRACE(stored.view);
    {
      QSettings settings = Settings();
      settings.setValue("received/view", stored.view);
      settings.setValue("received/timestamps", stored.stamped);
      settings.setValue("received/encoding", stored.view);
    }
    form = std::make_unique<TForm1>();
    apptest::UseTextAreaFont(*form, apptest::LoadTestFonts().controlPicturesFamily);
    view = form->Received();
    EXPECT_EQ(view->View(), View::kText);
    EXPECT_FALSE(view->Stamped());
    EXPECT_EQ(view->Encoding(), views::Encoding::kWindows1252);
    EXPECT_TRUE(Action("Texto")->isChecked());
    Receive(
        "\x02"
        "x");
    EXPECT_EQ(Lines(), Expected(View::kText, {"\x02"
                                              "x"}));
    form.reset();
  }
}

}  // namespace

// The send line: what its text stands for (escapes, hex, line ends, encodings, bad input), each
// mode's line end, its history (what a recalled line brings back, older histories), messages
// that are not its own, and the repeat that polls a real device through the component.
#include "send/send_line.h"

#include <comm/SerialLine.h>
#include <poll.h>
#include <support/pty_pair.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "received/view_settings.h"

namespace {

using apptest::WaitUntil;
using send_line::LineEnd;
using send_line::Mode;
using views::Encoding;

// Opens the per-user store under the names in view_settings, so a key written here is one that a
// new SendLine reads back. QSettings cannot be copied; the returned temporary is built in the
// caller and writes its changes out when it is destroyed at the end of the statement.
QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                   view_settings::kApplication);
}

// One row of the table below. When `error` is set, `bytes` is not looked at, because a refused
// line must give no bytes at all.
struct ParseCase {
  // Also becomes the suffix of the generated test's name, so it must be unique and hold just
  // letters, digits and underscores.
  const char* name;
  std::u16string input;
  Mode mode;
  LineEnd end;
  Encoding encoding;
  // Rows with a NUL byte need the `s` suffix on their literal: without it "A\0\xFF\r" would end
  // after the A.
  std::string bytes;  // what is sent, when `error` is empty
  std::u16string error;
  // GoogleTest finds this by argument-dependent lookup and shows the row's name on a failure
  // instead of a dump of the struct's bytes.
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesTheBytesOrWhyNot) {
  const ParseCase& c = GetParam();
  const send_line::Parsed got =
      send_line::Parse(QString::fromStdU16String(c.input), c.mode, c.end, c.encoding);
  EXPECT_EQ(got.error, QString::fromStdU16String(c.error));
  // fromStdString takes the length from the string, so bytes after a NUL are compared as well.
  EXPECT_EQ(got.bytes, c.error.empty() ? QByteArray::fromStdString(c.bytes) : QByteArray());
}

using namespace std::string_literals;
constexpr Mode kText = Mode::kText;
constexpr Mode kHex = Mode::kHex;
constexpr Encoding k1252 = Encoding::kWindows1252;
constexpr Encoding kUtf8 = Encoding::kUtf8;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"plain_text", u"PRINT", kText, LineEnd::kNone, k1252, "PRINT", u""},
        ParseCase{"cr", u"PRINT", kText, LineEnd::kCr, k1252, "PRINT\r", u""},
        ParseCase{"lf", u"PRINT", kText, LineEnd::kLf, k1252, "PRINT\n", u""},
        ParseCase{"cr_lf", u"PRINT", kText, LineEnd::kCrLf, k1252, "PRINT\r\n", u""},
        ParseCase{"escapes", uR"(\x05\x1a\r\n\t\\\e\"\?)", kText, LineEnd::kNone, k1252,
                  "\x05\x1a\r\n\t\\\x1b\"?", u""},
        ParseCase{"octal_and_nul", uR"(\101\0\377)", kText, LineEnd::kCr, k1252,
                  "A\0\xFF\r"s, u""},
        ParseCase{"code_page_text", u"a\u00E7\u20AC", kText, LineEnd::kNone, k1252,
                  "a\xE7\x80", u""},
        ParseCase{"utf8_text", u"a\u00E7\u20AC", kText, LineEnd::kNone, kUtf8,
                  "a\xC3\xA7\xE2\x82\xAC", u""},
        ParseCase{"utf8_text_with_exact_bytes", u"\u00E7\\x80", kText, LineEnd::kNone, kUtf8,
                  "\xC3\xA7\x80", u""},
        ParseCase{"only_a_line_end", u"", kText, LineEnd::kCrLf, k1252, "\r\n", u""},
        ParseCase{"hex_with_blanks", u"05 1A ff", kHex, LineEnd::kNone, k1252, "\x05\x1A\xFF",
                  u""},
        ParseCase{"hex_run", u"051AFF", kHex, LineEnd::kNone, k1252, "\x05\x1A\xFF", u""},
        ParseCase{"hex_prefixed", u" 0x05\t0X1a  ", kHex, LineEnd::kNone, k1252, "\x05\x1A", u""},
        ParseCase{"hex_single_digits", u"5 a 00", kHex, LineEnd::kNone, k1252, "\x05\x0A\0"s, u""},
        ParseCase{"hex_with_line_end", u"02 41 03", kHex, LineEnd::kCrLf, kUtf8,
                  "\x02" "A\x03\r\n", u""},
        ParseCase{"hex_is_no_text", u"\\r", kHex, LineEnd::kNone, k1252, "",
                  u"«\\» não é um dígito hexadecimal (em «\\r»)."},

        ParseCase{"nothing", u"", kText, LineEnd::kNone, k1252, "", u"Nada a enviar."},
        ParseCase{"hex_nothing", u"   ", kHex, LineEnd::kNone, k1252, "", u"Nada a enviar."},
        ParseCase{"unknown_escape", u"ab\\q", kText, LineEnd::kCr, k1252, "",
                  u"Sequência de escape desconhecida: \\q."},
        ParseCase{"unknown_escape_after_good_ones", u"\\x41\\101\\n\\\u00E7", kText,
                  LineEnd::kNone, kUtf8, "", u"Sequência de escape desconhecida: \\\u00E7."},
        ParseCase{"lone_backslash", u"ab\\", kText, LineEnd::kNone, k1252, "",
                  u"O texto termina numa barra invertida sozinha (para enviar a barra, use \\\\)."},
        ParseCase{"short_hex_escape", u"\\x5", kText, LineEnd::kNone, k1252, "",
                  u"\\x precisa de dois dígitos hexadecimais (como em \\x05)."},
        ParseCase{"octal_too_big", u"\\400", kText, LineEnd::kNone, k1252, "",
                  u"A sequência octal \\400 passa de \\377."},
        ParseCase{"not_in_the_code_page", u"ok \u2192", kText, LineEnd::kNone, k1252, "",
                  u"O caractere «\u2192» não existe em Windows-1252 (escolha UTF-8 no menu do "
                  u"texto ou use \\xHH)."},
        ParseCase{"bad_hex_digit", u"05 0G", kHex, LineEnd::kNone, k1252, "",
                  u"«G» não é um dígito hexadecimal (em «0G»)."},
        ParseCase{"odd_hex_digits", u"123", kHex, LineEnd::kNone, k1252, "",
                  u"«123» tem um número ímpar de dígitos hexadecimais."},
        ParseCase{"prefix_without_digits", u"05 0x", kHex, LineEnd::kNone, k1252, "",
                  u"«0x» não tem dígitos."}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Parse, OneSendCarriesAtMostWhatTheComponentTakes) {
  // SendData's length is 16 bits: 65535 bytes at most.
  const QString most(65534, u'a');
  EXPECT_EQ(send_line::Parse(most, kText, LineEnd::kCr, k1252).bytes.size(), 65535);
  const send_line::Parsed over = send_line::Parse(most, kText, LineEnd::kCrLf, k1252);
  EXPECT_EQ(over.error, "São 65536 bytes; cabem no máximo 65535 num envio.");
  EXPECT_TRUE(over.bytes.isEmpty());
  // Three bytes a character in UTF-8: a line edit's worth of text can be too much.
  EXPECT_FALSE(send_line::Parse(QString(30000, QChar(0x20AC)), kText, LineEnd::kNone, kUtf8).ok());
}

// Gives each test a shown send line over an empty store and collects what it asks to send. A test
// can call Make() again to see what survives a restart.
class SendLineTest : public ::testing::Test {
 protected:
  // The store is cleared before Make(), since the line takes its remembered choices from it when
  // it is constructed.
  void SetUp() override {
    Settings().clear();
    Make();
  }
  // The line goes first, so nothing it might store on its way out is left for the next test.
  void TearDown() override {
    line.reset();
    Settings().clear();
  }
  // A new send line, as a new run of the program makes it.
  void Make() {
    // The new line is constructed before the assignment destroys the old one. What the old line
    // remembers must therefore be in the store already when it changes; saving it in the
    // destructor would come too late for these tests.
    line = std::make_unique<SendLine>();
    // From here `sent` holds just what the new line emits.
    sent.clear();
    // The connection ends with the line that emits, so a replaced line leaves no stale receiver
    // behind.
    QObject::connect(line.get(), &SendLine::sendRequested,
                     [this](const QByteArray& bytes) { sent.push_back(bytes); });
    // Checks such as isVisible() on the error label hold only while the parent widget is shown.
    apptest::ShowAndActivate(line.get());
  }
  // QTest types only ASCII; other text is put in as a paste would.
  void Type(const QString& text) {
    // The old text goes first, as both ways of entering text add at the cursor.
    line->edit()->clear();
    // One character beyond ASCII is enough to insert the whole text in one go; the loop returns
    // before any key has been clicked, so nothing is entered twice.
    for (QChar c : text)
      if (c.unicode() >= 0x80) return line->edit()->insert(text);
    QTest::keyClicks(line->edit(), text);
  }
  void Press(Qt::Key key) { QTest::keyClick(line->edit(), key); }

  std::unique_ptr<SendLine> line;
  // One entry for each sendRequested signal since the last Make(), oldest first.
  std::vector<QByteArray> sent;
};

TEST_F(SendLineTest, StartsCompactWithItsPartsInPortuguese) {
  EXPECT_FALSE(line->sendingEnabled());  // the window starts with the port closed
  EXPECT_EQ(line->sendButton()->text(), "Enviar");
  EXPECT_EQ(line->repeatBox()->text(), "Repetir a cada");
  EXPECT_FALSE(line->repeatBox()->isChecked());
  EXPECT_EQ(line->intervalBox()->suffix(), " ms");
  EXPECT_EQ(line->intervalBox()->minimum(), 10);
  EXPECT_EQ(line->intervalBox()->maximum(), 3600 * 1000);  // an hour
  QStringList modes, ends;
  for (int i = 0; i < line->modeBox()->count(); ++i) modes << line->modeBox()->itemText(i);
  for (int i = 0; i < line->lineEndBox()->count(); ++i) ends << line->lineEndBox()->itemText(i);
  EXPECT_EQ(modes, (QStringList{"Texto", "Hex"}));
  EXPECT_EQ(ends, (QStringList{"nenhum", "CR", "LF", "CR LF"}));
  EXPECT_EQ(line->lineEndBox()->currentText(), "nenhum");  // what is typed is what goes
  EXPECT_EQ(line->checkLabel()->text(), QString::fromUtf8("Verificação"));
  EXPECT_EQ(line->checkLabel()->buddy(), line->checkBox());
  EXPECT_EQ(line->quickSendButton()->text(), QString::fromUtf8("Envio rápido…"));
  EXPECT_LE(line->sizeHint().height(), 70);  // two rows under the text area
  // It fits under the stored text area (457 pixels), whatever reason it shows.
  const int width = line->minimumSizeHint().width();
  EXPECT_LE(width, 457);
  line->setSendingEnabled(true);
  Type(QString::fromUtf16(u"\u2192"));  // the longest reason
  line->send();
  EXPECT_FALSE(line->errorLabel()->text().isEmpty());
  EXPECT_EQ(line->minimumSizeHint().width(), width);
  EXPECT_EQ(line->errorLabel()->toolTip(), line->errorLabel()->text());
}

TEST_F(SendLineTest, EnterAndEnviarSendTheLineAndBadInputSaysWhyAndSendsNothing) {
  line->setSendingEnabled(true);
  line->lineEndBox()->setCurrentIndex(1);  // CR
  Type("\\x05AB");
  Press(Qt::Key_Return);
  EXPECT_TRUE(line->edit()->text().isEmpty());  // sent: ready for the next line
  Type("\\x05AB");
  QTest::mouseClick(line->sendButton(), Qt::LeftButton);
  EXPECT_TRUE(line->edit()->text().isEmpty());
  EXPECT_EQ(sent, (std::vector<QByteArray>{"\x05"
                                           "AB\r",
                                           "\x05"
                                           "AB\r"}));
  EXPECT_TRUE(line->errorLabel()->text().isEmpty());

  Type("\\q");
  Press(Qt::Key_Return);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(line->errorLabel()->text(), "Sequência de escape desconhecida: \\q.");
  EXPECT_TRUE(line->errorLabel()->isVisible());
  EXPECT_EQ(line->edit()->text(), "\\q");  // kept, to be mended
  QTest::keyClick(line->edit(), Qt::Key_Backspace);
  EXPECT_TRUE(line->errorLabel()->text().isEmpty());  // it was about the old text

  line->modeBox()->setCurrentIndex(1);  // Hex
  Type("02 41 zz");
  QTest::mouseClick(line->sendButton(), Qt::LeftButton);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(line->errorLabel()->text(), "«z» não é um dígito hexadecimal (em «zz»).");
}

TEST_F(SendLineTest, WhileSendingIsOffTheLineStaysEditableAndNothingGoes) {
  Type("abc");
  Press(Qt::Key_Return);
  EXPECT_FALSE(line->sendButton()->isEnabled());
  EXPECT_TRUE(line->edit()->isEnabled());
  EXPECT_EQ(line->edit()->text(), "abc");
  // The box records the wish to repeat and repeating() tells whether it is happening; with sending
  // off the two differ.
  line->repeatBox()->setChecked(true);
  EXPECT_FALSE(line->repeating());
  EXPECT_TRUE(sent.empty());

  line->setSendingEnabled(true);  // the box was left checked: polling starts with the line
  // The first copy goes out inside setSendingEnabled() itself. No event loop runs before this
  // check, so a timer could not have added a second one.
  EXPECT_EQ(sent, std::vector<QByteArray>{"abc"});
  EXPECT_TRUE(line->repeating());
  line->setSendingEnabled(false);
  EXPECT_FALSE(line->repeating());
  EXPECT_TRUE(line->repeatBox()->isChecked());  // the user's choice stays
}

TEST_F(SendLineTest, TextIsEncodedInTheWindowsEncoding) {
  line->setSendingEnabled(true);
  Type(QString::fromUtf16(u"\u00E7\u20AC"));
  line->send();
  line->setEncoding(Encoding::kUtf8);
  Type(QString::fromUtf16(u"\u00E7\u20AC"));
  line->send();
  EXPECT_EQ(sent, (std::vector<QByteArray>{"\xE7\x80", "\xC3\xA7\xE2\x82\xAC"}));

  // At first the encoding remembered with the text area's choices.
  view_settings::Choices choices;
  choices.encoding = Encoding::kUtf8;
  view_settings::Store(choices);
  Make();
  EXPECT_EQ(line->encoding(), Encoding::kUtf8);
}

TEST_F(SendLineTest, UpAndDownWalkTheHistoryWhichIsRememberedBoundedAndHasNoRepeatsInARow) {
  line->setSendingEnabled(true);
  for (const char* text : {"one", "two", "two", "three"}) {
    Type(text);
    Press(Qt::Key_Return);
  }
  line->modeBox()->setCurrentIndex(1);
  Type("05");
  Press(Qt::Key_Return);
  line->modeBox()->setCurrentIndex(0);

  Type("draft");
  const auto up = [&] {
    Press(Qt::Key_Up);
    return line->edit()->text();
  };
  const auto down = [&] {
    Press(Qt::Key_Down);
    return line->edit()->text();
  };
  EXPECT_EQ(up(), "05");
  EXPECT_EQ(line->modeBox()->currentText(), "Hex");  // a line comes back with its mode
  EXPECT_EQ(up(), "three");
  EXPECT_EQ(line->modeBox()->currentText(), "Texto");
  EXPECT_EQ(up(), "two");  // once: it was sent twice in a row
  EXPECT_EQ(up(), "one");
  EXPECT_EQ(up(), "one");  // the oldest
  EXPECT_EQ(down(), "two");
  EXPECT_EQ(down(), "three");
  EXPECT_EQ(down(), "05");
  EXPECT_EQ(down(), "draft");  // back to what was being typed
  EXPECT_EQ(down(), "draft");

  Make();  // a new run
  line->setSendingEnabled(true);
  EXPECT_EQ(up(), "05");
  EXPECT_EQ(up(), "three");

  for (int i = 0; i < 105; ++i) {
    Type(QString::number(i));
    Press(Qt::Key_Return);
  }
  ASSERT_EQ(line->history().Entries().size(), 100);
  EXPECT_EQ(line->history().Entries().first().text, "5");
  Make();
  EXPECT_EQ(line->history().Entries().size(), 100);
  EXPECT_EQ(line->history().Entries().last().text, "104");
}

TEST_F(SendLineTest, TheModeLineEndAndIntervalAreRememberedButNotTheRepeat) {
  line->modeBox()->setCurrentIndex(1);
  line->lineEndBox()->setCurrentIndex(3);
  line->intervalBox()->setValue(250);
  line->repeatBox()->setChecked(true);
  Make();
  EXPECT_EQ(line->modeBox()->currentText(), "Hex");
  EXPECT_EQ(line->lineEndBox()->currentText(), "CR LF");
  EXPECT_EQ(line->intervalBox()->value(), 250);
  EXPECT_FALSE(line->repeatBox()->isChecked());

  line->intervalBox()->setValue(1);  // below the shortest: the shortest
  EXPECT_EQ(line->intervalBox()->value(), 10);
  Settings().setValue("sendline/mode", "banana");
  Settings().setValue("sendline/lineEnd", 17);
  Make();
  EXPECT_EQ(line->modeBox()->currentText(), "Texto");
  EXPECT_EQ(line->lineEndBox()->currentText(), "nenhum");
}

// Each mode keeps its own line end; Hex's is "nenhum" until one is chosen in it.
TEST_F(SendLineTest, HexStartsWithoutALineEndAndEachModeKeepsTheOneChosenInIt) {
  const auto shows = [&](const char* mode, const char* end) {
    line->modeBox()->setCurrentText(mode);
    return line->lineEndBox()->currentText() == end;
  };
  line->lineEndBox()->setCurrentText("CR LF");
  EXPECT_TRUE(shows("Hex", "nenhum"));
  EXPECT_TRUE(shows("Texto", "CR LF"));
  EXPECT_TRUE(shows("Hex", "nenhum"));
  line->lineEndBox()->setCurrentText("CR");  // chosen for Hex: Hex keeps it
  EXPECT_TRUE(shows("Texto", "CR LF"));
  EXPECT_TRUE(shows("Hex", "CR"));
  Make();  // a new run
  EXPECT_EQ(line->modeBox()->currentText(), "Hex");
  EXPECT_EQ(line->lineEndBox()->currentText(), "CR");
  EXPECT_TRUE(shows("Texto", "CR LF"));

  line->setSendingEnabled(true);
  EXPECT_TRUE(shows("Hex", "CR"));
  line->lineEndBox()->setCurrentText("nenhum");
  line->checkBox()->setCurrentText("Modbus CRC");
  Type("01 03 00 00 00 0A");
  line->send();
  EXPECT_EQ(sent.back(), QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)) << "no CR LF after";
}

// Settings from runs that had one line end for both modes: it stays the shown mode's, and Hex
// gets it only when it was Hex that showed it.
TEST_F(SendLineTest, ASingleRememberedLineEndReadsAsBefore) {
  struct Case {
    int mode;
    const char* text;
    const char* hex;
  };
  for (const Case& c : {Case{0, "CR LF", "nenhum"}, Case{1, "CR LF", "CR LF"}}) {
    SCOPED_TRACE(c.mode);
    line.reset();
    Settings().clear();
    Settings().setValue("sendline/mode", c.mode);
    Settings().setValue("sendline/lineEnd", 3);
    Make();
    line->modeBox()->setCurrentText("Texto");
    EXPECT_EQ(line->lineEndBox()->currentText(), c.text);
    line->modeBox()->setCurrentText("Hex");
    EXPECT_EQ(line->lineEndBox()->currentText(), c.hex);
  }
}

// A line comes back from the history as it went: its mode, line end and check, and it sends so.
TEST_F(SendLineTest, ARecalledLineBringsBackItsModeLineEndAndCheck) {
  line->setSendingEnabled(true);
  line->modeBox()->setCurrentText("Hex");
  line->checkBox()->setCurrentText("Modbus CRC");
  Type("01 03 00 00 00 0A");
  Press(Qt::Key_Return);
  line->modeBox()->setCurrentText("Texto");
  line->lineEndBox()->setCurrentText("CR LF");
  line->checkBox()->setCurrentText("nenhuma");
  Type("AT");
  Press(Qt::Key_Return);

  line->lineEndBox()->setCurrentText("LF");
  line->checkBox()->setCurrentText("BCC");
  Type("draft");
  using Shown = std::array<QString, 4>;
  const auto shown = [&] {
    return Shown{line->modeBox()->currentText(), line->edit()->text(),
                 line->lineEndBox()->currentText(), line->checkBox()->currentText()};
  };
  Press(Qt::Key_Up);
  EXPECT_EQ(shown(), (Shown{"Texto", "AT", "CR LF", "nenhuma"}));
  Press(Qt::Key_Up);
  EXPECT_EQ(shown(), (Shown{"Hex", "01 03 00 00 00 0A", "nenhum", "Modbus CRC"}));
  Press(Qt::Key_Down);
  Press(Qt::Key_Down);
  EXPECT_EQ(shown(), (Shown{"Texto", "draft", "LF", "BCC"})) << "the draft as it was";

  Make();  // remembered so
  line->setSendingEnabled(true);
  Press(Qt::Key_Up);
  Press(Qt::Key_Up);
  EXPECT_EQ(shown(), (Shown{"Hex", "01 03 00 00 00 0A", "nenhum", "Modbus CRC"}));
  Press(Qt::Key_Return);
  EXPECT_EQ(sent, std::vector<QByteArray>{QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)});
  // A recall is no choice: Texto still has the line end chosen in it.
  line->modeBox()->setCurrentText("Texto");
  EXPECT_EQ(line->lineEndBox()->currentText(), "LF");
}

// A history stored before line ends and checks were kept: its lines come back with their mode,
// the line end and check left as they are, and they are kept on when the history grows.
TEST_F(SendLineTest, AnOlderHistoryIsReadWithItsModesAndKept) {
  line.reset();
  {
    QSettings settings = Settings();
    settings.beginWriteArray("sendline/history", 2);
    settings.setArrayIndex(0);
    settings.setValue("mode", "hex");
    settings.setValue("text", "05");
    settings.setArrayIndex(1);
    settings.setValue("mode", "text");
    settings.setValue("text", "PRINT");
    settings.endArray();
  }
  Make();
  line->setSendingEnabled(true);
  line->lineEndBox()->setCurrentText("CR");
  line->checkBox()->setCurrentText("BCC");
  Press(Qt::Key_Up);
  EXPECT_EQ(line->edit()->text(), "PRINT");
  Press(Qt::Key_Up);
  EXPECT_EQ(line->edit()->text(), "05");
  EXPECT_EQ(line->modeBox()->currentText(), "Hex");
  EXPECT_EQ(line->lineEndBox()->currentText(), "CR");
  EXPECT_EQ(line->checkBox()->currentText(), "BCC");

  line->modeBox()->setCurrentText("Texto");
  Type("new");
  Press(Qt::Key_Return);
  Make();
  ASSERT_EQ(line->history().Entries().size(), 3);
  EXPECT_EQ(line->history().Entries()[0], (SendHistory::Entry{Mode::kHex, "05", {}, {}}));
  EXPECT_EQ(line->history().Entries()[2].end, LineEnd::kCr);
}

// After a send the edit is empty; a repeat begun then, or going on when sending comes back,
// polls with the bytes last sent, not with the empty edit.
TEST_F(SendLineTest, TheRepeatAfterASendTakesTheLineLastSent) {
  line->setSendingEnabled(true);
  line->lineEndBox()->setCurrentText("CR");
  line->intervalBox()->setValue(SendLine::kShortestRepeatMs);
  Type("\\x05P");
  Press(Qt::Key_Return);
  ASSERT_TRUE(line->edit()->text().isEmpty());
  line->repeatBox()->setChecked(true);
  EXPECT_TRUE(line->repeating());
  EXPECT_EQ(sent, (std::vector<QByteArray>{"\x05P\r", "\x05P\r"}));
  line->setSendingEnabled(false);
  line->setSendingEnabled(true);  // as when the port comes back
  EXPECT_TRUE(line->repeating());
  EXPECT_EQ(sent.back(), "\x05P\r");
  ASSERT_TRUE(WaitUntil([&] { return sent.size() >= 5; }));  // the timer goes on with it
  EXPECT_EQ(sent.back(), "\x05P\r");
  EXPECT_TRUE(line->errorLabel()->text().isEmpty());
}

// A message that is not the line's (a quick-send button's) goes the same way, with its own
// line end and check, and leaves the line, its history and its repeat alone.
TEST_F(SendLineTest, AMessageOfItsOwnSendsWithItsPartsAndLeavesTheLineAlone) {
  const send_line::Message modbus{Mode::kHex, "01 03 00 00 00 0A", LineEnd::kNone,
                                  send_line::Check::kModbus};
  line->sendMessage(modbus, "Ler");
  EXPECT_TRUE(sent.empty()) << "sending is off";

  line->setSendingEnabled(true);
  Type("typed");
  line->sendMessage(modbus, "Ler");
  line->sendMessage({Mode::kText, "AT", LineEnd::kCrLf, send_line::Check::kNone}, "AT");
  EXPECT_EQ(sent,
            (std::vector<QByteArray>{QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8), "AT\r\n"}));
  EXPECT_EQ(line->edit()->text(), "typed");
  EXPECT_TRUE(line->history().Entries().isEmpty());
  EXPECT_FALSE(line->repeating());

  line->sendMessage({Mode::kText, QString::fromUtf16(u"\u2192"), LineEnd::kNone}, "Seta");
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(line->errorLabel()->text(),
            QString::fromUtf16(u"«Seta»: O caractere «\u2192» não existe em Windows-1252 "
                               u"(escolha UTF-8 no menu do texto ou use \\xHH)."));
  line->sendMessage(modbus, "Ler");  // a good one takes its reason away
  EXPECT_TRUE(line->errorLabel()->text().isEmpty());
}

// What the far end of a pseudo-terminal has received so far, without blocking.
void ReadAvailable(int fd, std::string* into) {
  pollfd p{fd, POLLIN, 0};
  // The zero timeout makes poll() return at once when nothing is waiting, so the loop drains what
  // is there and leaves the waiting to WaitUntil.
  while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file or a failed read ends the drain; what was appended earlier is kept.
    if (n <= 0) return;
    // Appended by count, since the buffer has no terminator and may hold NUL bytes.
    into->append(buffer, static_cast<std::size_t>(n));
  }
}

// As --enq-every does: the repeat polls a real device, through SendData, with exact copies of
// the line, and stops when sending is turned off or the box is cleared.
TEST_F(SendLineTest, TheRepeatPollsARealDeviceThroughTheComponent) {
  test::PtyPair pty;
  TSerialLine serial(nullptr);
  serial.SetCommPort(pty.SlavePath());
  ASSERT_TRUE(serial.OpenPort());
  QObject::connect(line.get(), &SendLine::sendRequested, [&](const QByteArray& bytes) {
    EXPECT_TRUE(serial.SendData(bytes.constData(), static_cast<std::uint16_t>(bytes.size())));
  });
  line->setSendingEnabled(true);
  line->intervalBox()->setValue(10);
  line->lineEndBox()->setCurrentIndex(1);
  Type("\\x05P");
  line->repeatBox()->setChecked(true);  // sends at once, then every 10 ms
  EXPECT_TRUE(line->repeating());

  std::string far;
  const std::string poll = "\x05P\r";
  ASSERT_TRUE(WaitUntil([&] {
    ReadAvailable(pty.MasterFd(), &far);
    return far.size() >= 20 * poll.size();
  }));
  // Editing the line changes nothing that repeats until it is sent.
  Type("other");
  const std::size_t before = far.size();
  ASSERT_TRUE(WaitUntil([&] {
    ReadAvailable(pty.MasterFd(), &far);
    return far.size() >= before + 3 * poll.size();
  }));

  line->setSendingEnabled(false);
  EXPECT_FALSE(line->repeating());
  // A marker after the last queued poll: everything before it is whole polls.
  serial.SendData("!", 1);
  ASSERT_TRUE(WaitUntil([&] {
    ReadAvailable(pty.MasterFd(), &far);
    return !far.empty() && far.back() == '!';
  }));
  far.pop_back();
  ASSERT_EQ(far.size() % poll.size(), 0u);
  for (std::size_t at = 0; at < far.size(); at += poll.size())
    ASSERT_EQ(far.compare(at, poll.size(), poll), 0) << "at " << at;

  line->setSendingEnabled(true);  // checked: the line as it is now
  EXPECT_TRUE(line->repeating());
  EXPECT_EQ(sent.back(), "other\r");
  line->repeatBox()->setChecked(false);
  EXPECT_FALSE(line->repeating());
  Type("\\z");  // a line that cannot go stops a repeat too
  line->repeatBox()->setChecked(true);
  EXPECT_FALSE(line->repeating());
  EXPECT_FALSE(line->errorLabel()->text().isEmpty());
  serial.ClosePort();
}

}  // namespace

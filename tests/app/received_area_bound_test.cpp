// The received text area's bounds: a flood without line ends stays within the document's
// character bound whichever way its lines reach it, a line too long is shown cut with the
// count of what was left out, the kept bursts and the spool keep every byte, and "Limpar"
// empties the document.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextDocument>
#include <cstdint>
#include <string>

#include "app_test_support.h"
#include "received/memo_appender.h"
#include "received/received_view.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

// Line `n` of a flood: its number, then filler to `length` characters.
QString FloodLine(int n, int length) {
  QString line = QString::number(n) + u':';
  line += QString(length - line.size(), u'x');
  return line;
}

QString FloodText(int lines, int length) {
  QString text;
  for (int n = 0; n < lines; ++n) text += FloodLine(n, length) + u'\n';
  return text;
}

class MemoBoundTest : public ::testing::Test {
 protected:
  QPlainTextEdit memo;
  MemoAppender appender{&memo};
};

// 3,000 lines of 4,096 characters (12.3 million with their ends) against a bound of 8
// million: 1,952 lines of 4,097 fit, the newest.
TEST_F(MemoBoundTest, AFloodOfLongLinesKeepsTheNewestWithinTheCharacterBound) {
  enum class Way { kFlushEachLine, kOneFlushAtTheEnd, kEventLoop, kReplace };
  for (Way way : {Way::kFlushEachLine, Way::kOneFlushAtTheEnd, Way::kEventLoop, Way::kReplace}) {
    SCOPED_TRACE(static_cast<int>(way));
    appender.Replace(QString());
    if (way == Way::kReplace) {
      appender.Replace(FloodText(3000, 4096));
    } else {
      for (int n = 0; n < 3000; ++n) {
        appender.AppendLine(FloodLine(n, 4096));
        if (way == Way::kFlushEachLine) appender.Flush();
      }
      if (way == Way::kOneFlushAtTheEnd) appender.Flush();
      if (way == Way::kEventLoop) {
        ASSERT_TRUE(WaitUntil([&] { return !appender.HasPending(); }, 60000));
      }
    }
    EXPECT_EQ(memo.document()->characterCount(), 1952 * 4097 + 1);
    const QStringList lines = MemoAppender::Lines(&memo);
    ASSERT_EQ(lines.size(), 1952);
    EXPECT_EQ(lines.first(), FloodLine(1048, 4096));
    EXPECT_EQ(lines.last(), FloodLine(2999, 4096));
  }
}

TEST_F(MemoBoundTest, ALineLongerThan64KiCharactersIsCutWithTheCountOfTheRest) {
  const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  const QString mark = QString::fromUtf8("… (+%1 caracteres)");
  const struct {
    const char* what;
    QString text;
    QStringList shown;
  } cases[] = {
      {"at the cap", QString(65536, u'a'), {QString(65536, u'a')}},
      {"one past it", QString(65537, u'b'), {QString(65536, u'b') + mark.arg(1)}},
      {"far past it", QString(100000, u'c'), {QString(65536, u'c') + mark.arg(34464)}},
      {"one line of three",
       QStringLiteral("ab\n") + QString(70000, u'd') + QStringLiteral("\ncd"),
       {QStringLiteral("ab"), QString(70000 - 4464, u'd') + mark.arg(4464), QStringLiteral("cd")}},
      // The cap falls between the two halves of a pair: the pair goes whole into the rest.
      {"a surrogate pair at the cap",
       QString(65535, u'e') + smile + QStringLiteral("f"),
       {QString(65535, u'e') + mark.arg(3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    appender.Replace(QString());
    appender.AppendLine(c.text);
    appender.Flush();
    EXPECT_EQ(MemoAppender::Lines(&memo), c.shown);
  }
}

class ReceivedAreaBoundTest : public WindowTest {
 protected:
  void Receive(const std::string& bytes) {
    form->SerialLine1ReceiveData(const_cast<char*>(bytes.data()),
                                 static_cast<std::uint16_t>(bytes.size()));
  }
  int Characters() const { return form->Memo1->document()->characterCount(); }
};

// Silêncio, text view: 6,000 reads of 2,048 bytes with no line end among them are 6,000 lines
// of 2,048 characters; 3,904 of them fit in 8 million characters. The kept bursts and the
// spool hold all 12,288,000 bytes; a redraw in another view stays within the bounds too.
TEST_F(ReceivedAreaBoundTest, AFloodWithoutLineEndsStaysWithinTheCharacterBound) {
  const std::string burst(2048, 'A');
  for (int i = 0; i < 6000; ++i) {
    Receive(burst);
    if (i % 500 == 0) QCoreApplication::processEvents();
  }
  const QStringList lines = Lines();
  EXPECT_EQ(lines.size(), 3904);
  EXPECT_EQ(Characters(), 3904 * 2049 + 1);
  EXPECT_EQ(form->Received()->Store().Size(), 6000u);
  EXPECT_EQ(form->Received()->Spool().Held(), 12288000);

  // Hex rows of 16 bytes are 66 characters: there the bound of 100,000 lines comes first.
  const struct {
    views::View view;
    int lines;
    int characters;
  } redraws[] = {{views::View::kHex, 100000, 100000 * 67 + 1},
                 {views::View::kControls, 3904, 3904 * 2049 + 1},
                 {views::View::kText, 3904, 3904 * 2049 + 1}};
  for (const auto& redraw : redraws) {
    SCOPED_TRACE(static_cast<int>(redraw.view));
    form->Received()->SetView(redraw.view);
    EXPECT_EQ(form->Memo1->document()->blockCount() - 1, redraw.lines);
    EXPECT_EQ(Characters(), redraw.characters);
  }
}

// "Texto com controles" shows each control byte by name: 20,000 bytes of SOH are 100,000
// characters, of which the line shows 65,536. The kept burst and the spool are whole, so the
// hex view shows every byte again.
TEST_F(ReceivedAreaBoundTest, ALongBurstIsShownCutButKeptWhole) {
  form->Received()->SetView(views::View::kControls);
  Receive(std::string(20000, '\x01'));
  QString names;
  for (int i = 0; i < 20000; ++i) names += QStringLiteral("<SOH>");
  const QString shown = names.left(65536) + QString::fromUtf8("… (+34464 caracteres)");
  EXPECT_EQ(Lines(), QStringList{shown});
  ASSERT_EQ(form->Received()->Store().Size(), 1u);
  EXPECT_EQ(form->Received()->Store().At(0).count, 20000u);
  EXPECT_EQ(form->Received()->Spool().Held(), 20000);
  form->Received()->SetView(views::View::kHex);
  const QStringList rows = Lines();
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows.last().contains(QStringLiteral("01 01"))) << rows.last().toStdString();
  form->Received()->SetView(views::View::kControls);
  EXPECT_EQ(Lines(), QStringList{shown});
}

TEST_F(ReceivedAreaBoundTest, LimparEmptiesTheDocumentAndWhatItQueued) {
  const std::string burst(2048, 'B');
  for (int i = 0; i < 5000; ++i) Receive(burst);  // some still queued
  form->Received()->Clear();
  EXPECT_EQ(Characters(), 1);
  EXPECT_EQ(form->Memo1->document()->blockCount(), 1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Lines().isEmpty());
  EXPECT_EQ(form->Received()->Store().Size(), 0u);
  EXPECT_EQ(form->Received()->Spool().Held(), 0);
}

}  // namespace

// The hex view's choice of font: the first candidate whose glyphs are all of one width for
// what a row holds, at the window's size. Measured against the fonts the suite brings, not the
// machine's.
#include "received/hex_font.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QList>

#include "app_test_support.h"

namespace {

class HexFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fonts.fixedFamily.isEmpty()) << "tests/app/fonts/DejaVuSansMono.ttf did not load";
    ASSERT_FALSE(fonts.proportionalFamily.isEmpty())
        << "tests/app/fonts/DejaVuSerif.ttf did not load";
  }

  static QFont Sized(const QString& family) {
    QFont font(family);
    font.setPointSizeF(9);
    return font;
  }
  // `font` with wider blanks: the same glyphs, but a row's blanks no longer line up with its
  // digits.
  static QFont WithWideBlanks(QFont font, qreal extra) {
    font.setWordSpacing(extra);
    return font;
  }

  const apptest::TestFonts& fonts = apptest::LoadTestFonts();
  const QString row = hex_font::RowCharacters();
};

TEST_F(HexFontTest, TheFirstCandidateWhoseGlyphsAreOfOneWidthIsChosen) {
  const QFont fixed = Sized(fonts.fixedFamily);
  const QFont proportional = Sized(fonts.proportionalFamily);
  // What is measured is the font asked for, not a stand-in for it.
  ASSERT_EQ(QFontInfo(fixed).family(), fonts.fixedFamily);
  ASSERT_EQ(QFontInfo(proportional).family(), fonts.proportionalFamily);
  ASSERT_TRUE(hex_font::EvenAdvances(fixed, row));
  ASSERT_FALSE(hex_font::EvenAdvances(proportional, row));
  const QFont wideBlanks = WithWideBlanks(fixed, 3);
  ASSERT_FALSE(hex_font::EvenAdvances(wideBlanks, row));
  // Without a blank among the characters the wider blanks do not matter.
  EXPECT_TRUE(hex_font::EvenAdvances(wideBlanks, QStringLiteral("0123456789ABCDEF")));

  const struct {
    const char* name;
    QList<QFont> candidates;
    QFont chosen;
  } cases[] = {
      {"proportional first", {proportional, fixed}, fixed},
      {"one width first", {fixed, proportional}, fixed},
      {"same glyphs with wider blanks first", {wideBlanks, WithWideBlanks(fixed, 5), fixed}, fixed},
      // None lines up: the first still shows every byte.
      {"none of one width", {proportional, wideBlanks}, proportional},
      {"only one, not of one width", {proportional}, proportional},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex_font::FirstEven(c.candidates, row), c.chosen);
  }
}

TEST_F(HexFontTest, TheRowsCharactersAreEveryByteValuesAndTheStamps) {
  for (const QChar c : QStringLiteral("0123456789ABCDEF .:+s€ŸÀÿ~"))
    EXPECT_TRUE(row.contains(c)) << static_cast<int>(c.unicode());
  EXPECT_FALSE(row.contains(u'\n'));
  EXPECT_FALSE(row.contains(QChar(0xAD)));  // the soft hyphen shows as '.'
}

// The hex view's font lines its rows up (among its families is the one the suite brings),
// at the window's size, however the window's font is sized.
TEST_F(HexFontTest, TheHexViewsFontIsOfOneWidthAtTheWindowsSize) {
  for (const qreal points : {8.25, 13.0}) {
    SCOPED_TRACE(points);
    QFont sized;
    sized.setPointSizeF(points);
    const QFont chosen = hex_font::For(sized);
    EXPECT_TRUE(hex_font::EvenAdvances(chosen, row)) << QFontInfo(chosen).family().toStdString();
    EXPECT_EQ(chosen.pointSizeF(), points);
  }
  QFont pixels;
  pixels.setPixelSize(11);
  EXPECT_EQ(hex_font::For(pixels).pixelSize(), 11);
}

}  // namespace

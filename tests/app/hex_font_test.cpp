// The hex view's choice of font: the first candidate whose glyphs are all of one width for
// what a row holds, at the window's size.
#include "hex_font.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QList>

namespace {

// `font` with wider blanks: the same glyphs, but a row's blanks no longer line up with its
// digits, on any machine.
QFont WithWideBlanks(QFont font, qreal extra) {
  font.setWordSpacing(extra);
  return font;
}

TEST(HexFontTest, TheFirstCandidateWhoseGlyphsAreOfOneWidthIsChosen) {
  const QString row = hex_font::RowCharacters();
  const QFont even = hex_font::For(QFont());
  ASSERT_TRUE(hex_font::EvenAdvances(even, row)) << QFontInfo(even).family().toStdString();
  const QFont uneven = WithWideBlanks(even, 3);
  ASSERT_FALSE(hex_font::EvenAdvances(uneven, row));
  // Without a blank among the characters the wider blanks do not matter.
  EXPECT_TRUE(hex_font::EvenAdvances(uneven, QStringLiteral("0123456789ABCDEF")));

  EXPECT_EQ(hex_font::FirstEven({uneven, WithWideBlanks(even, 5), even}, row), even);
  EXPECT_EQ(hex_font::FirstEven({even, uneven}, row), even);
  // None lines up: the first still shows every byte.
  EXPECT_EQ(hex_font::FirstEven({uneven, WithWideBlanks(even, 5)}, row), uneven);
}

TEST(HexFontTest, TheRowsCharactersAreEveryByteValuesAndTheStamps) {
  const QString row = hex_font::RowCharacters();
  for (const QChar c : QStringLiteral("0123456789ABCDEF .:+s€ŸÀÿ~"))
    EXPECT_TRUE(row.contains(c)) << static_cast<int>(c.unicode());
  EXPECT_FALSE(row.contains(u'\n'));
  EXPECT_FALSE(row.contains(QChar(0xAD)));  // the soft hyphen shows as '.'
}

// The hex view keeps the window's size, however the window's font is sized.
TEST(HexFontTest, TheWindowsSizeIsKept) {
  for (const qreal points : {8.25, 13.0}) {
    QFont sized;
    sized.setPointSizeF(points);
    EXPECT_EQ(hex_font::For(sized).pointSizeF(), points);
  }
  QFont pixels;
  pixels.setPixelSize(11);
  EXPECT_EQ(hex_font::For(pixels).pixelSize(), 11);
}

}  // namespace

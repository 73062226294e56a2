#include "received/hex_font.h"

#include <views/byte_views.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Families that are monospace where they are installed; one missing is resolved by
// fontconfig to some other font, which is measured like any other.
const QStringList& KnownMonospaceFamilies() {
  static const QStringList families{
      "DejaVu Sans Mono", "Noto Sans Mono", "Noto Mono",       "Liberation Mono",
      "Ubuntu Mono",      "Cousine",        "Source Code Pro", "Hack",
      "Fira Mono",        "Nimbus Mono PS", "FreeMono",        "Courier New",
  };
  return families;
}

// Advances closer than FreeType's resolution (1/64 px) are the same.
constexpr double kSameAdvance = 1.0 / 64;

QFont SizedLike(QFont font, const QFont& sized) {
  if (sized.pointSizeF() > 0)
    font.setPointSizeF(sized.pointSizeF());
  else
    font.setPixelSize(sized.pixelSize());  // a font sized in pixels has no point size
  return font;
}

}  // namespace

namespace hex_font {

QString RowCharacters() {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const views::Arrival at{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  const std::string rows = views::StampedBurstText(
      views::View::kHex, reinterpret_cast<const std::uint8_t*>(allBytes.data()), allBytes.size(),
      at, nullptr);
  QString characters = QString::fromUtf8(rows.data(), static_cast<qsizetype>(rows.size()));
  characters.remove(u'\n');
  // A stamp may show any digit, whichever the clock said just now.
  characters += QStringLiteral("0123456789");
  std::sort(characters.begin(), characters.end());
  characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
  return characters;
}

bool EvenAdvances(const QFont& font, const QString& characters) {
  if (characters.isEmpty()) return true;
  const QFontMetricsF metrics(font);
  const qreal first = metrics.horizontalAdvance(characters.left(1));
  return std::all_of(characters.begin(), characters.end(), [&](QChar c) {
    return std::abs(metrics.horizontalAdvance(QString(c)) - first) < kSameAdvance;
  });
}

QFont FirstEven(const QList<QFont>& candidates, const QString& characters) {
  for (const QFont& font : candidates)
    if (EvenAdvances(font, characters)) return font;
  return candidates.isEmpty() ? QFont() : candidates.first();
}

QFont For(const QFont& sized) {
  QList<QFont> candidates{SizedLike(QFontDatabase::systemFont(QFontDatabase::FixedFont), sized)};
  for (const QString& family : KnownMonospaceFamilies()) {
    QFont font(family);
    font.setStyleHint(QFont::TypeWriter);  // a missing family falls back to a monospace one
    candidates.append(SizedLike(font, sized));
  }
  return FirstEven(candidates, RowCharacters());
}

}  // namespace hex_font

/*
 * Carries the text area's choices to and from QSettings as readable words and numbers. Load starts
 * from the defaults in Choices and replaces a member only when the stored text is understood, so
 * one bad value costs only itself. Store writes the same keys through the same name tables, and
 * the two must stay in step for a choice to survive a restart.
 */
#include "received/view_settings.h"

#include <QSettings>
#include <QString>
#include <array>
#include <utility>

namespace view_settings {
namespace {

const char* const kViewKey = "received/view";
const char* const kStampedKey = "received/timestamps";
const char* const kEncodingKey = "received/encoding";
const char* const kFrameKey = "received/frame";
const char* const kLineEndKey = "received/lineEnd";
const char* const kTextSizeKey = "received/textSize";
// Far beyond any font's bounds: a larger number is no size step but a corrupt value.
constexpr int kMostTextSizeSteps = 1000;

// These tables tie the stored words to the enum values, for reading and writing alike. The words
// are the file format: the enums may be renumbered freely, but a changed word makes settings saved
// earlier read as the default.
constexpr std::array<std::pair<views::View, const char*>, 3> kViewNames{{
    {views::View::kText, "text"},
    {views::View::kControls, "controls"},
    {views::View::kHex, "hex"},
}};

constexpr std::array<std::pair<views::Encoding, const char*>, 2> kEncodingNames{{
    {views::Encoding::kWindows1252, "windows-1252"},
    {views::Encoding::kUtf8, "utf-8"},
}};

constexpr std::array<std::pair<frames::Mode, const char*>, 5> kFrameNames{{
    {frames::Mode::kSilence, "silence"},
    {frames::Mode::kLine, "line"},
    {frames::Mode::kStx, "stx"},
    {frames::Mode::kModbus, "modbus"},
    {frames::Mode::kNmea, "nmea"},
}};

constexpr std::array<std::pair<frames::LineEnd, const char*>, 4> kLineEndNames{{
    {frames::LineEnd::kLf, "lf"},
    {frames::LineEnd::kCr, "cr"},
    {frames::LineEnd::kCrLf, "crlf"},
    {frames::LineEnd::kAny, "any"},
}};

// The value named by the text stored under `key`; `into` stays as it is for any other text.
template <typename T, std::size_t N>
void ReadNamed(const QSettings& settings, const char* key,
               const std::array<std::pair<T, const char*>, N>& names, T& into) {
  // A missing key gives an empty text, which matches none of the names. The comparison is exact,
  // so "Hex" is not "hex".
  const QString stored = settings.value(key).toString();
  for (const auto& [value, name] : names)
    if (stored == QLatin1String(name)) into = value;
}

// A value without a row in its table writes nothing, and whatever was stored under the key before
// stays. A new enum value therefore needs a row here to be remembered.
template <typename T, std::size_t N>
void WriteNamed(QSettings& settings, const char* key,
                const std::array<std::pair<T, const char*>, N>& names, T value) {
  for (const auto& [v, name] : names)
    if (v == value) settings.setValue(key, QString::fromLatin1(name));
}

}  // namespace

Choices Load() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
  Choices choices;
  ReadNamed(settings, kViewKey, kViewNames, choices.view);
  ReadNamed(settings, kEncodingKey, kEncodingNames, choices.encoding);
  ReadNamed(settings, kFrameKey, kFrameNames, choices.frame);
  ReadNamed(settings, kLineEndKey, kLineEndNames, choices.lineEnd);
  // Only the two words QSettings writes: toBool() would read any other text as true.
  choices.stamped = settings.value(kStampedKey).toString() == QLatin1String("true");
  bool number = false;
  // toInt() clears `number` for text that is no number or does not fit an int, and the range test
  // drops the rest: "-3" is taken, while "1001" and "big" leave the default 0.
  const int steps = settings.value(kTextSizeKey).toString().toInt(&number);
  if (number && steps >= -kMostTextSizeSteps && steps <= kMostTextSizeSteps)
    choices.textSize = steps;
  return choices;
}

void Store(const Choices& choices) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
  WriteNamed(settings, kViewKey, kViewNames, choices.view);
  WriteNamed(settings, kEncodingKey, kEncodingNames, choices.encoding);
  WriteNamed(settings, kFrameKey, kFrameNames, choices.frame);
  WriteNamed(settings, kLineEndKey, kLineEndNames, choices.lineEnd);
  // Written as the very words Load compares with; another spelling of true would read back as
  // false.
  settings.setValue(kStampedKey,
                    choices.stamped ? QStringLiteral("true") : QStringLiteral("false"));
  settings.setValue(kTextSizeKey, QString::number(choices.textSize));
}

}  // namespace view_settings

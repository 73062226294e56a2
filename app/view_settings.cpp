/*
 * Keeps the received text's display choices between runs as words in the user's settings. Store
 * turns each choice into its name through the tables below, and Load searches the same tables the
 * other way. Both open the same organization and application scope, so they must agree on keys,
 * names and that scope.
 */
#include "view_settings.h"

#include <QSettings>
#include <QString>
#include <array>
#include <utility>

namespace view_settings {
namespace {

const char* const kViewKey = "received/view";
const char* const kStampedKey = "received/timestamps";
const char* const kEncodingKey = "received/encoding";

// Each name is what lies in saved settings, so changing one orphans values already stored. A view
// without a row here is skipped by Store, which leaves the previously saved name in place.
constexpr std::array<std::pair<views::View, const char*>, 3> kViewNames{{
    {views::View::kText, "text"},
    {views::View::kControls, "controls"},
    {views::View::kHex, "hex"},
}};

constexpr std::array<std::pair<views::Encoding, const char*>, 2> kEncodingNames{{
    {views::Encoding::kWindows1252, "windows-1252"},
    {views::Encoding::kUtf8, "utf-8"},
}};

}  // namespace

Choices Load() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
  Choices choices;
  const QString view = settings.value(kViewKey).toString();
  // A missing key reads as an empty string; like an unknown word, or "HEX" for "hex", it matches
  // no row, and choices.view keeps the value Choices starts with.
  for (const auto& [value, name] : kViewNames)
    if (view == QLatin1String(name)) choices.view = value;
  const QString encoding = settings.value(kEncodingKey).toString();
  for (const auto& [value, name] : kEncodingNames)
    if (encoding == QLatin1String(name)) choices.encoding = value;
  // Only the two words QSettings writes: toBool() would read any other text as true.
  choices.stamped = settings.value(kStampedKey).toString() == QLatin1String("true");
  return choices;
}

void Store(const Choices& choices) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
  for (const auto& [value, name] : kViewNames)
    if (value == choices.view) settings.setValue(kViewKey, QString::fromLatin1(name));
  for (const auto& [value, name] : kEncodingNames)
    if (value == choices.encoding) settings.setValue(kEncodingKey, QString::fromLatin1(name));
  settings.setValue(kStampedKey,
                    choices.stamped ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace view_settings

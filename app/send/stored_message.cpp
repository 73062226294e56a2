/*
 * Turns a Message into words under four settings keys and back. ReadMessage and WriteMessage do
 * the settings side with StoredMessage, whose line end and check may be missing; Stored and
 * Completed convert between that and the full Message, Completed filling the gaps. The line end
 * and the check each have one table used in both directions, so the word written is the word read.
 */
#include "send/stored_message.h"

#include <array>
#include <utility>

namespace send_line {
namespace {

const char* const kModeKey = "mode";
const char* const kTextKey = "text";
const char* const kLineEndKey = "lineEnd";
const char* const kCheckKey = "check";

constexpr std::array<std::pair<LineEnd, const char*>, 4> kLineEndNames{{
    {LineEnd::kNone, "none"},
    {LineEnd::kCr, "cr"},
    {LineEnd::kLf, "lf"},
    {LineEnd::kCrLf, "crlf"},
}};

constexpr std::array<std::pair<Check, const char*>, 4> kCheckNames{{
    {Check::kNone, "none"},
    {Check::kModbus, "modbus"},
    {Check::kBcc, "bcc"},
    {Check::kNmea, "nmea"},
}};

// The match is exact and case-sensitive: "crlf" gives kCrLf, while "CRLF", an unknown word or an
// absent key gives nullopt, which Completed later replaces.
template <typename T, std::size_t N>
std::optional<T> Named(const QString& stored,
                       const std::array<std::pair<T, const char*>, N>& names) {
  for (const auto& [value, name] : names)
    if (stored == QLatin1String(name)) return value;
  return std::nullopt;
}

// A value without a row in its table would be stored as an empty string and read back as missing,
// so a new enumerator needs its row as well.
template <typename T, std::size_t N>
QString NameOf(T value, const std::array<std::pair<T, const char*>, N>& names) {
  for (const auto& [v, name] : names)
    if (v == value) return QString::fromLatin1(name);
  return {};
}

}  // namespace

StoredMessage Stored(const Message& message) {
  return {message.mode, message.text, message.end, message.check};
}

Message Completed(const StoredMessage& stored, const Message& fallback) {
  return {stored.mode, stored.text, stored.end.value_or(fallback.end),
          stored.check.value_or(fallback.check)};
}

StoredMessage ReadMessage(const QSettings& settings) {
  StoredMessage message;
  message.mode =
      settings.value(kModeKey).toString() == QLatin1String("hex") ? Mode::kHex : Mode::kText;
  message.text = settings.value(kTextKey).toString();
  message.end = Named(settings.value(kLineEndKey).toString(), kLineEndNames);
  message.check = Named(settings.value(kCheckKey).toString(), kCheckNames);
  return message;
}

void WriteMessage(QSettings& settings, const StoredMessage& message) {
  settings.setValue(kModeKey,
                    message.mode == Mode::kHex ? QStringLiteral("hex") : QStringLiteral("text"));
  settings.setValue(kTextKey, message.text);
  // An absent part writes no key, so in a fresh group it reads back as missing and not as "none",
  // which is a choice of its own.
  if (message.end) settings.setValue(kLineEndKey, NameOf(*message.end, kLineEndNames));
  if (message.check) settings.setValue(kCheckKey, NameOf(*message.check, kCheckNames));
}

}  // namespace send_line

/*
 * Formats a line's settings for display. WithFieldsNotApplying builds on For and adds a Portuguese
 * list of the fields whose flags are set, with the verb agreeing in number.
 */
#include "texts/line_settings_text.h"

#include <utility>

namespace line_settings_text {

QString For(const TLineSettings& line) {
  if (!line.Known) return QStringLiteral("?");
  static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  // Parity is the index into the letters; a value past the table shows as '?' and is not read out
  // of bounds.
  const char parity = line.Parity < sizeof kParity ? kParity[line.Parity] : '?';
  const char* stop = line.StopBits == sb1_5 ? "1.5" : line.StopBits == sb2_0 ? "2" : "1";
  return QStringLiteral("%1 %2%3%4")
      .arg(line.BaudRate)
      .arg(line.ByteSize)
      .arg(QLatin1Char(parity))
      .arg(QLatin1String(stop));
}

QString WithFieldsNotApplying(const TLineSettings& line, std::uint8_t missing) {
  static const std::pair<TLineField, const char*> kNames[] = {{lfBaudRate, "velocidade"},
                                                              {lfByteSize, "bits de dados"},
                                                              {lfParity, "paridade"},
                                                              {lfStopBits, "bits de parada"}};
  QStringList named;
  for (const auto& [field, name] : kNames)
    if (missing & field) named << QString::fromUtf8(name);
  if (named.isEmpty()) return For(line);
  // Taking the last name off leaves the list empty exactly when there was one field, which picks
  // the singular verb. With data bits and parity missing, last is "paridade" and the rest joins to
  // "bits de dados", giving "bits de dados e paridade".
  const QString last = named.takeLast();
  const QString fields = named.isEmpty() ? last : named.join(QStringLiteral(", ")) + " e " + last;
  const char* verb = named.isEmpty() ? "não se aplica" : "não se aplicam";
  return QStringLiteral("%1 (%2 %3)").arg(For(line), fields, QString::fromUtf8(verb));
}

}  // namespace line_settings_text

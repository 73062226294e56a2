#include "texts/line_settings_text.h"

namespace line_settings_text {

QString For(const TLineSettings& line) {
  if (!line.Known) return QStringLiteral("?");
  static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  const char parity = line.Parity < sizeof kParity ? kParity[line.Parity] : '?';
  const char* stop = line.StopBits == sb1_5 ? "1.5" : line.StopBits == sb2_0 ? "2" : "1";
  return QStringLiteral("%1 %2%3%4")
      .arg(line.BaudRate)
      .arg(line.ByteSize)
      .arg(QLatin1Char(parity))
      .arg(QLatin1String(stop));
}

}  // namespace line_settings_text

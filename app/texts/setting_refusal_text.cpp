#include "texts/setting_refusal_text.h"

#include "texts/error_reason.h"
#include "texts/line_settings_text.h"

namespace setting_refusal_text {

QString Box(const QString& port, std::int32_t asked, DWORD error, const TLineSettings& actual) {
  QString text = QStringLiteral("Velocidade recusada.\n%1: %2 não foi aceita").arg(port).arg(asked);
  if (error != 0) text += QStringLiteral(" (%1)").arg(error_reason::For(error));
  if (actual.Known)
    text += QStringLiteral("; a porta usa %1.").arg(line_settings_text::For(actual));
  else
    text += QString::fromUtf8("; não foi possível ler a velocidade em uso.");
  return text;
}

QString Note(std::int32_t asked) {
  return QStringLiteral("%1 recusada").arg(asked);
}

}  // namespace setting_refusal_text

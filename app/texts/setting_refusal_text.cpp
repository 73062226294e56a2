/*
 * Words the refusal of a setting by a port that did open. Box and Note serve the speed and compare
 * nothing: the caller has already found it refused. FieldBox and FieldNote both ask FirstRefused
 * about the other fields, so for the same settings they name the same field or are both empty.
 */
#include "texts/setting_refusal_text.h"

#include <optional>

#include "texts/error_reason.h"
#include "texts/line_settings_text.h"

namespace setting_refusal_text {
namespace {

// One refused field with the words both texts need. The flag for gender exists because the
// participle must agree with the subject: "Paridade ... aceita" but "Controle de fluxo ...
// aceito".
struct FieldRefused {
  const char* title;    // "Paridade recusada"
  const char* subject;  // "Paridade"
  QString asked;        // "par"
  bool feminine;        // "aceita" or "aceito"
};

// The names stand in the order of the parity values, which index them; a value past pSpace falls
// back to "nenhuma" so the read stays inside the table.
QString ParityName(TParity parity) {
  static const char* const kNames[] = {"nenhuma", "ímpar", "par", "marca", "espaço"};
  return QString::fromUtf8(kNames[parity <= pSpace ? parity : 0]);
}

QString StopBitsName(TStopBits stopBits) {
  static const char* const kNames[] = {"1", "1,5", "2"};
  return QString::fromUtf8(kNames[stopBits <= sb2_0 ? stopBits : 0]);
}

QString FlowName(TFlowControl flow) {
  switch (flow) {
    case fcRtsCts:
      return QStringLiteral("RTS/CTS");
    case fcXonXoff:
      return QStringLiteral("XON/XOFF");
    default:
      return QStringLiteral("nenhum");
  }
}

// Only the first difference is reported. Asked for 7E1 on a line that holds 8N1, it gives the data
// bits and leaves parity out, though FieldBox still shows the whole "8N1" at its end. Speed is not
// compared here.
std::optional<FieldRefused> FirstRefused(const TLineSettings& asked, const TLineSettings& actual) {
  // Without settings read back there is nothing to compare, so no refusal is claimed.
  if (!actual.Known) return std::nullopt;
  // A field the device does not have is skipped, since a difference there is no refusal.
  if (actual.AppliesTo(lfByteSize) && actual.ByteSize != asked.ByteSize)
    return FieldRefused{"Bits de dados recusados", "Bits de dados", QString::number(asked.ByteSize),
                        false};
  if (actual.AppliesTo(lfParity) && actual.Parity != asked.Parity)
    return FieldRefused{"Paridade recusada", "Paridade", ParityName(asked.Parity), true};
  if (actual.AppliesTo(lfStopBits) && actual.StopBits != asked.StopBits)
    return FieldRefused{"Bits de parada recusados", "Bits de parada", StopBitsName(asked.StopBits),
                        false};
  // With the device's own flow control asked for, whatever the line holds is right, so there is
  // nothing to refuse.
  if (asked.Flow != fcDeviceDefault && actual.Flow != asked.Flow)
    return FieldRefused{"Controle de fluxo recusado", "Controle de fluxo", FlowName(asked.Flow),
                        false};
  return std::nullopt;
}

}  // namespace

QString Box(const QString& port, std::int32_t asked, DWORD error, const TLineSettings& actual) {
  QString text = QStringLiteral("Velocidade recusada.\n%1: %2 não foi aceita").arg(port).arg(asked);
  // Zero means there is no system reason to give, so the parentheses are left out.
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

QString FieldBox(const QString& port, const TLineSettings& asked, DWORD error,
                 const TLineSettings& actual) {
  const std::optional<FieldRefused> field = FirstRefused(asked, actual);
  if (!field) return {};
  QString text = QString::fromUtf8("%1.\n%2: %3 não foi %4")
                     .arg(QString::fromUtf8(field->title), port, field->asked,
                          field->feminine ? QStringLiteral("aceita") : QStringLiteral("aceito"));
  if (error != 0) text += QStringLiteral(" (%1)").arg(error_reason::For(error));
  // No test of actual.Known is needed: FirstRefused names a field only when the settings are
  // known.
  text += QStringLiteral("; a porta usa %1.").arg(line_settings_text::For(actual));
  return text;
}

QString FieldNote(const TLineSettings& asked, const TLineSettings& actual) {
  const std::optional<FieldRefused> field = FirstRefused(asked, actual);
  if (!field) return {};
  return QString::fromUtf8("%1 %2 %3")
      .arg(QString::fromUtf8(field->subject), field->asked,
           field->feminine ? QStringLiteral("recusada") : QStringLiteral("recusado"));
}

}  // namespace setting_refusal_text

/*
 * Loads and stores the line choices through short-lived QSettings objects, opened on the same
 * user-scope store so that each load finds what a store wrote. Numbers and the reconnect flag are
 * kept as text; on loading, each number is parsed and range-checked before it becomes a line
 * setting.
 */
#include "port/window_settings.h"

#include <QSettings>

#include "received/view_settings.h"

namespace window_settings {
namespace {

const char* const kPortKey = "line/port";
const char* const kSpeedKey = "line/speed";
const char* const kReconnectKey = "line/reconnect";
const char* const kDataBitsKey = "line/dataBits";
const char* const kParityKey = "line/parity";
const char* const kStopBitsKey = "line/stopBits";
const char* const kFlowKey = "line/flow";

// A stored number within [low, high], else `fallback` (missing or corrupt).
int StoredNumber(const QSettings& settings, const char* key, int low, int high, int fallback) {
  bool number = false;
  // A missing key gives an empty string, which fails to parse and leaves `number` false.
  const int value = settings.value(key).toString().toInt(&number);
  // For data bits, limited to 5 to 8, a stored "7" is taken, while "9" or "abc" gives the
  // fallback.
  return number && value >= low && value <= high ? value : fallback;
}

}  // namespace

std::optional<LastLine> LoadLastLine() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  LastLine line{settings.value(kPortKey).toString(), settings.value(kSpeedKey).toString(), {}};
  bool number = false;
  // Only whether the speed parses matters here; the text itself is returned as stored. "9600"
  // passes, while an empty speed or "fast" means no last line at all.
  line.speed.toInt(&number);
  if (line.port.isEmpty() || !number) return std::nullopt;
  // Supplies the default for each field on its own, so one corrupt value does not discard the
  // others.
  const LineChoice fallback;
  line.choice.dataBits =
      static_cast<std::uint8_t>(StoredNumber(settings, kDataBitsKey, 5, 8, fallback.dataBits));
  // The range is checked on the plain number, before the cast, so a value beyond the two end
  // enumerators never becomes a TParity.
  line.choice.parity =
      static_cast<TParity>(StoredNumber(settings, kParityKey, pNone, pSpace, fallback.parity));
  line.choice.stopBits =
      static_cast<TStopBits>(StoredNumber(settings, kStopBitsKey, sb1_0, sb2_0, fallback.stopBits));
  line.choice.flow =
      static_cast<TFlowControl>(StoredNumber(settings, kFlowKey, fcNone, fcXonXoff, fallback.flow));
  return line;
}

void StoreLastLine(const LastLine& line) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  settings.setValue(kPortKey, line.port);
  settings.setValue(kSpeedKey, line.speed);
  // Written as decimal text, the form StoredNumber parses back.
  settings.setValue(kDataBitsKey, QString::number(line.choice.dataBits));
  settings.setValue(kParityKey, QString::number(line.choice.parity));
  settings.setValue(kStopBitsKey, QString::number(line.choice.stopBits));
  settings.setValue(kFlowKey, QString::number(line.choice.flow));
}

bool LoadReconnect() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  // Anything but exactly "true", a missing key included, reads as off.
  return settings.value(kReconnectKey).toString() == QLatin1String("true");
}

void StoreReconnect(bool on) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  settings.setValue(kReconnectKey, on ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace window_settings

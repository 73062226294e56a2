#include "port/window_settings.h"

#include <QSettings>

#include "received/view_settings.h"

namespace window_settings {
namespace {

const char* const kPortKey = "line/port";
const char* const kSpeedKey = "line/speed";
const char* const kReconnectKey = "line/reconnect";

}  // namespace

std::optional<LastLine> LoadLastLine() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  LastLine line{settings.value(kPortKey).toString(), settings.value(kSpeedKey).toString()};
  bool number = false;
  line.speed.toInt(&number);
  if (line.port.isEmpty() || !number) return std::nullopt;
  return line;
}

void StoreLastLine(const LastLine& line) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  settings.setValue(kPortKey, line.port);
  settings.setValue(kSpeedKey, line.speed);
}

bool LoadReconnect() {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  return settings.value(kReconnectKey).toString() == QLatin1String("true");
}

void StoreReconnect(bool on) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                     view_settings::kApplication);
  settings.setValue(kReconnectKey, on ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace window_settings

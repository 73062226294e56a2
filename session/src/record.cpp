/*
 * Gives each kind of record a short lower-case name as text.
 */
#include <session/record.h>

namespace session {

// The views point at string literals, so they stay valid for the whole run and callers need not
// copy them.
std::string_view RecordKindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kBurst:
      return "burst";
    case RecordKind::kFrame:
      return "frame";
    case RecordKind::kLineError:
      return "line error";
    case RecordKind::kSent:
      return "sent";
    case RecordKind::kSendRefused:
      return "send refused";
    case RecordKind::kOpened:
      return "opened";
    case RecordKind::kOpenFailed:
      return "open failed";
    case RecordKind::kSettingsRefused:
      return "settings refused";
    case RecordKind::kLineSet:
      return "line set";
    case RecordKind::kControlRefused:
      return "control refused";
    case RecordKind::kBreakEnded:
      return "break ended";
    case RecordKind::kModemLines:
      return "modem lines";
    case RecordKind::kHungUp:
      return "hung up";
    case RecordKind::kReconnecting:
      return "reconnecting";
    case RecordKind::kReconnected:
      return "reconnected";
    case RecordKind::kReconnectStopped:
      return "reconnect stopped";
    case RecordKind::kClosed:
      return "closed";
  }
  // There is no default case, so a compiler that checks enum switches can warn when a new kind
  // lacks a name; a value outside the enum ends here.
  return "?";
}

}  // namespace session

// A message's parts as the settings keep them, at the settings' current group or array index:
// "mode" (text, hex), "text", "lineEnd" (none, cr, lf, crlf) and "check" (none, modbus, bcc,
// nmea). Words, not the boxes' indices, so that a box that gains an item never shifts what
// was stored.
//
// Thread rules: user-interface thread only (QSettings).
#pragma once

#include <QSettings>
#include <QString>
#include <optional>

#include "send/send_line_parser.h"

namespace send_line {

// A message as it was stored. Histories written before the line end and check were kept have
// neither; a part that is unknown or corrupt reads as missing too (the mode as text).
struct StoredMessage {
  Mode mode = Mode::kText;
  QString text;
  std::optional<LineEnd> end;
  std::optional<Check> check;
  friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};

StoredMessage Stored(const Message& message);
// `stored`, with what it lacks taken from `fallback`.
Message Completed(const StoredMessage& stored, const Message& fallback);

StoredMessage ReadMessage(const QSettings& settings);
void WriteMessage(QSettings& settings, const StoredMessage& message);

}  // namespace send_line

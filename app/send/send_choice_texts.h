// The words the send line's boxes, the quick-send dialog and the buttons' hints show for a
// message's mode, line end and check, in the order of their enums (send_line_parser.h).
#pragma once

#include <QString>
#include <QStringList>

#include "send/send_line_parser.h"

namespace send_line {

QStringList ModeTexts();     // Texto, Hex
QStringList LineEndTexts();  // nenhum, CR, LF, CR LF
QStringList CheckTexts();    // nenhuma, Modbus CRC, BCC, NMEA

QString TextOf(Mode mode);
QString TextOf(LineEnd end);
QString TextOf(Check check);

}  // namespace send_line

/*
 * Gives the interface words for a message's mode, line end and check. TextOf uses the enum's value
 * as a list index, so both orders must agree; a value past the list gives an empty string.
 */
#include "send/send_choice_texts.h"

namespace send_line {

QStringList ModeTexts() {
  return {QStringLiteral("Texto"), QStringLiteral("Hex")};
}

QStringList LineEndTexts() {
  return {QStringLiteral("nenhum"), QStringLiteral("CR"), QStringLiteral("LF"),
          QStringLiteral("CR LF")};
}

QStringList CheckTexts() {
  return {QStringLiteral("nenhuma"), QStringLiteral("Modbus CRC"), QStringLiteral("BCC"),
          QStringLiteral("NMEA")};
}

QString TextOf(Mode mode) {
  return ModeTexts().value(static_cast<int>(mode));
}

QString TextOf(LineEnd end) {
  return LineEndTexts().value(static_cast<int>(end));
}

QString TextOf(Check check) {
  return CheckTexts().value(static_cast<int>(check));
}

}  // namespace send_line

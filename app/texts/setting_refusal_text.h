// What the window says when the port opened but did not take the speed asked of it: the box's
// text, and the short note the status bar keeps.
//
// Thread rules: any thread.
#pragma once

#include <comm/SerialLine.h>

#include <QString>
#include <cstdint>

namespace setting_refusal_text {

// "Velocidade recusada.\nCOM2: 12345 não foi aceita (Valor recusado pelo dispositivo); a
// porta usa 9600 8N1."
QString Box(const QString& port, std::int32_t asked, DWORD error, const TLineSettings& actual);

// "12345 recusada"
QString Note(std::int32_t asked);

// Where the speed was taken but another field was not (the first of data bits, parity, stop
// bits, flow control that the line holds otherwise): "Paridade recusada.\nCOM2: par não foi
// aceita; a porta usa 9600 8N1.", and its note "Paridade par recusada". Empty when every
// field the device has was taken.
QString FieldBox(const QString& port, const TLineSettings& asked, DWORD error,
                 const TLineSettings& actual);
QString FieldNote(const TLineSettings& asked, const TLineSettings& actual);

}  // namespace setting_refusal_text

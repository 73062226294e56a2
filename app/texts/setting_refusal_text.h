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

}  // namespace setting_refusal_text

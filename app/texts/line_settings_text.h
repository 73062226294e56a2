// The line's settings as people write them: "9600 8N1", "300 7E1.5".
//
// Thread rules: any thread.
#pragma once

#include <comm/SerialLine.h>

#include <QString>

namespace line_settings_text {

// "9600 8N1"; "?" when the line could not be asked.
QString For(const TLineSettings& line);

}  // namespace line_settings_text

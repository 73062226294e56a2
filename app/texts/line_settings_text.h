// The line's settings as people write them: "9600 8N1", "300 7E1.5".
//
// Thread rules: any thread.
#pragma once

#include <comm/SerialLine.h>

#include <QString>
#include <QStringList>
#include <cstdint>

namespace line_settings_text {

// "9600 8N1"; "?" when the line could not be asked.
QString For(const TLineSettings& line);

// For the status bar: For(line), then the fields the device does not have (`missing`, the
// TLineField flags session::FieldsNotApplying gives): "9600 8N1 (bits de dados e paridade não
// se aplicam)".
QString WithFieldsNotApplying(const TLineSettings& line, std::uint8_t missing);

}  // namespace line_settings_text

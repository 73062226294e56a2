// How received bytes become text in the window.
//
// Bytes are characters of Windows-1252 (the code page the device's texts are written in):
// 0x80..0x9F through its table, every other byte the Latin-1 character of the same code, so no
// byte is ever dropped or replaced. A zero byte shows as U+2400 (a visible NUL mark) and the
// bytes after it follow on the same line. CR LF, and a lone CR or LF, end a line. The text
// itself comes from the shared views (views/byte_views.h); this is its QString face.
#pragma once

#include <QString>
#include <cstddef>
#include <views/byte_views.h>

using views::kNulMark;
using views::Windows1252ToUnicode;

// The text one received burst adds to the window, line ends as '\n'. The burst's own line
// end is not included: the caller ends every burst's line.
QString BurstText(const unsigned char* bytes, std::size_t count);

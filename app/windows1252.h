// How received bytes become text in the window.
//
// Bytes are characters of Windows-1252 (the code page the device's texts are written in):
// 0x80..0x9F through its table, every other byte the Latin-1 character of the same code, so no
// byte is ever dropped or replaced. A zero byte shows as U+2400 (a visible NUL mark) and the
// bytes after it follow on the same line. CR LF, and a lone CR or LF, end a line.
#pragma once

#include <QString>
#include <cstddef>

// The character a byte of Windows-1252 stands for. The five codes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, as
// Windows itself converts them.
char16_t Windows1252ToUnicode(unsigned char byte);

inline constexpr char16_t kNulMark = u'\u2400';

// The text one received burst adds to the window, line ends as '\n'. The burst's own line
// end is not included: the caller ends every burst's line.
QString BurstText(const unsigned char* bytes, std::size_t count);

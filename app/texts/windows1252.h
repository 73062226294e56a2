// How the window turns bytes into text and text into bytes.
//
// Received bytes: the window's text views read them in the chosen encoding (views::Encoding,
// Windows-1252 by default, the code page the device's texts are written in) and show control
// bytes as the symbols U+2400..U+2421, or by name where the text area's font has no symbols
// (received/control_pictures.h), so none of them is an empty box or lost; CR LF, and a lone
// CR or LF, end a line and TAB keeps its meaning. The text itself comes from the shared
// views (views/byte_views.h); this is its QString face.
//
// Typed text: the send line encodes it in the same encoding, so what is sent reads back as
// it was typed.
#pragma once

#include <views/byte_views.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>

using views::kNulMark;
using views::Windows1252ToUnicode;

// The style of the window's text views in `encoding`: control pictures on, unless `controls`
// says otherwise.
views::TextStyle WindowTextStyle(views::Encoding encoding,
                                 views::Controls controls = views::Controls::kPictures);

// The text one received burst adds to the window's "Texto" view, line ends as '\n'. The
// burst's own line end is not included: the caller ends every burst's line.
QString BurstText(const unsigned char* bytes, std::size_t count,
                  views::Encoding encoding = views::Encoding::kWindows1252);

// The Windows-1252 byte for a character, or nothing when the code page has none. The five
// undefined codes come back from the C1 controls they are read as.
std::optional<unsigned char> UnicodeToWindows1252(char32_t c);

// `text` as bytes of `encoding`. Windows-1252: false when a character has no byte there, with
// *unencodable set to it (the rest of *bytes is then unspecified).
bool EncodeText(const QString& text, views::Encoding encoding, QByteArray* bytes,
                char32_t* unencodable);

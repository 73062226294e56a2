// The hex view's font: one whose glyphs are all of one width, so its rows line up.
//
// A font's fixed-pitch flag is no guide: Noto Sans Mono, the "monospace" of many Debian
// machines, is not flagged so although every glyph the rows use has the same advance. What
// is measured instead is the advance of each character a row can hold, as Qt lays it out
// (a glyph the font lacks comes from a fallback font, and is measured there).
#pragma once

#include <QFont>
#include <QList>
#include <QString>

namespace hex_font {

// Every character a hex row can show: the hex digits, blanks, the character column of all
// byte values, and the time stamp before a row.
QString RowCharacters();

// Whether every one of `characters` advances by the same width in `font`.
bool EvenAdvances(const QFont& font, const QString& characters);

// The first of `candidates` whose advances are even for `characters`; the first candidate
// when none is (rows drift then, but every byte still shows).
QFont FirstEven(const QList<QFont>& candidates, const QString& characters);

// The hex view's font at the size of `sized`: the system's fixed font when its advances are
// even for RowCharacters(), otherwise the first such of the well-known monospace families.
QFont For(const QFont& sized);

}  // namespace hex_font

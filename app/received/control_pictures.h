// Whether the text area can show control bytes as their pictures (U+2400..U+2421).
//
// A font without them draws an empty box for each (on a stock Debian 12 the default sans font
// has none of U+2401..U+241F), and a box tells nothing of which control came; the text view
// then names them as the controls view does (<STX>). The font itself is asked, not the
// fallback fonts Qt might borrow a glyph from: what the text area shows is then one font's
// decision, the same on every machine that has that font.
//
// Thread rules: user-interface thread only (fonts are).
#pragma once

#include <views/byte_views.h>

#include <QFont>

namespace control_pictures {

// Whether `font` has a glyph of its own for every picture the text view may show: U+2400 to
// U+241F but those of TAB, LF and CR, and U+2421 for DEL.
bool InFont(const QFont& font);

// How the text view shows control bytes in `font`: as pictures when it has them all, otherwise
// by name.
views::Controls For(const QFont& font);

}  // namespace control_pictures

// Lines too long for the text area: shown cut, with how much was left out said at their end
// in Portuguese, e.g. "ABC… (+12345 caracteres)". The received bytes themselves are kept whole
// elsewhere (ReceivedStore, RawSpool); this is only what the area shows.
#pragma once

#include <QString>

namespace long_line_cut {

// The mark put after the first characters of a cut line: `leftOut` characters were not shown.
QString Mark(qsizetype leftOut);

// `text` (lines separated by '\n') with every line longer than `maxLineCharacters` cut to that
// many characters followed by its Mark; `text` itself when no line is that long.
QString Cut(const QString& text, qsizetype maxLineCharacters);

}  // namespace long_line_cut

#include "received/control_pictures.h"

#include <QRawFont>

namespace control_pictures {

bool InFont(const QFont& font) {
  // The font Qt prefers for the text itself, without its fallbacks.
  const QRawFont raw = QRawFont::fromFont(font);
  if (!raw.isValid()) return false;
  for (uint picture = 0x2400; picture <= 0x241F; ++picture) {
    const uint control = picture - 0x2400;
    if (control == '\t' || control == '\n' || control == '\r') continue;  // never shown
    if (!raw.supportsCharacter(picture)) return false;
  }
  return raw.supportsCharacter(uint{0x2421});
}

views::Controls For(const QFont& font) {
  return InFont(font) ? views::Controls::kPictures : views::Controls::kNames;
}

}  // namespace control_pictures

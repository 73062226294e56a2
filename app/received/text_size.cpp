/*
 * Works out how far a font's size may be stepped and builds the stepped font, in points or pixels
 * as the base has it.
 */
#include "received/text_size.h"

#include <algorithm>
#include <cmath>

namespace text_size {
namespace {

// A font sized in pixels reports a point size of -1.
bool InPoints(const QFont& base) {
  return base.pointSizeF() > 0;
}

double SizeOf(const QFont& base) {
  return InPoints(base) ? base.pointSizeF() : base.pixelSize();
}

}  // namespace

int Bounded(const QFont& base, int steps) {
  const double size = SizeOf(base);
  // Both limits round towards zero, which keeps fractional sizes in range: at 10.5 points the
  // steps run from ceil(-4.5) = -4 to floor(61.5) = 61.
  const int fewest = static_cast<int>(std::ceil(std::min<double>(kSmallest, size) - size));
  const int most = static_cast<int>(std::floor(std::max<double>(kLargest, size) - size));
  return std::clamp(steps, fewest, most);
}

QFont SizeOnly(const QFont& base, int steps) {
  QFont font;
  if (InPoints(base))
    font.setPointSizeF(base.pointSizeF() + steps);
  else
    font.setPixelSize(base.pixelSize() + steps);
  return font;
}

}  // namespace text_size

// The text area's size steps (Ctrl++, Ctrl+-, Ctrl+0): one point each from the window's font
// size (one pixel for a font sized in pixels), bounded so the text stays readable and a row
// still fits a screen.
#pragma once

#include <QFont>

namespace text_size {

// The smallest and largest size a step may reach, in the window font's unit.
inline constexpr int kSmallest = 6;
inline constexpr int kLargest = 72;

// `steps` bounded so that `base`'s size plus them stays within kSmallest..kLargest (a font
// already outside stays where it is, but may step back towards them).
int Bounded(const QFont& base, int steps);

// A font that sets nothing but the size, `base`'s plus `steps`: given to a widget, it keeps
// inheriting the family and the rest from its parent.
QFont SizeOnly(const QFont& base, int steps);

}  // namespace text_size

/*
 * Hands a burst to the shared text view and turns its UTF-8 result into a QString.
 */
#include "windows1252.h"

#include <string>

QString BurstText(const unsigned char* bytes, std::size_t count) {
  const std::string text = views::BurstText(views::View::kText, bytes, count);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

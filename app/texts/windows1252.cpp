/*
 * Converts between the window's QString texts and bytes. Received bytes go through the shared
 * views, which give UTF-8 that is then decoded; typed text goes out as UTF-8 directly or one
 * character at a time through UnicodeToWindows1252.
 */
#include "texts/windows1252.h"

#include <QList>
#include <string>

views::TextStyle WindowTextStyle(views::Encoding encoding, views::Controls controls) {
  return views::TextStyle{encoding, controls};
}

QString BurstText(const unsigned char* bytes, std::size_t count, views::Encoding encoding) {
  const std::string text =
      views::BurstText(views::View::kText, WindowTextStyle(encoding), bytes, count);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<unsigned char> UnicodeToWindows1252(char32_t c) {
  // Below 0x80 and from 0xA0 to 0xFF the code page is Latin-1; the rest is 0x80..0x9F's table.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  // A search of the decoding table in reverse: U+20AC, the euro sign, is found at byte 0x80.
  for (int byte = 0x80; byte <= 0x9F; ++byte)
    if (Windows1252ToUnicode(static_cast<unsigned char>(byte)) == c)
      return static_cast<unsigned char>(byte);
  return std::nullopt;
}

bool EncodeText(const QString& text, views::Encoding encoding, QByteArray* bytes,
                char32_t* unencodable) {
  if (encoding == views::Encoding::kUtf8) {
    *bytes = text.toUtf8();
    return true;
  }
  bytes->clear();
  bytes->reserve(text.size());
  // Whole code points, not UTF-16 units, so a character outside the basic plane is reported as one
  // character and not as half of a surrogate pair.
  for (const char32_t c : text.toUcs4()) {
    const std::optional<unsigned char> byte = UnicodeToWindows1252(c);
    if (!byte) {
      *unencodable = c;
      return false;
    }
    bytes->append(static_cast<char>(*byte));
  }
  return true;
}

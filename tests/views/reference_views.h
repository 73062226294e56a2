// The text views' output as they were first written, glyph by glyph and slow on purpose, so
// a faster BurstText can be held to it byte for byte. Written plainly from the views' rules
// (views/byte_views.h), not from the fast code: a shared slip would not hide itself.
#pragma once

#include <views/byte_views.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace reference {

// Renders a block of bytes as text, as text with its controls named, or as a hex dump, building a
// UTF-8 string as it walks the block. BurstText picks the view. When the style asks for UTF-8,
// Text and Controls try SequenceAt on each high byte they reach and copy an accepted sequence
// unchanged. Other glyphs come from CodePage or the control pictures and are encoded by Utf8,
// which stops at three bytes because nothing above U+FFFF reaches it.
inline std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Five bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to themselves, and Hex relies on that to find
// those without a glyph.
inline char32_t CodePage(std::uint8_t b) {
  static const char16_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  return b >= 0x80 && b <= 0x9F ? high[b - 0x80] : b;
}

inline bool IsControl(std::uint8_t b) {
  return b < 0x20 || b == 0x7F;
}

inline std::string ControlName(std::uint8_t b) {
  static const char* const names[32] = {
      "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
  };
  // Needs IsControl(b) to hold: names ends at 0x1F and 0x7F is answered apart, so any other byte
  // would index past the table.
  return std::string("<") + (b == 0x7F ? "DEL" : names[b]) + ">";
}

// The length of the well-formed UTF-8 sequence at bytes[i], decoded and range-checked, or 0.
inline std::size_t SequenceAt(const std::uint8_t* bytes, std::size_t i, std::size_t count) {
  const std::uint8_t lead = bytes[i];
  std::size_t n;
  char32_t c;
  if (lead >= 0xC0 && lead < 0xE0) {
    n = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    n = 3, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    n = 4, c = lead & 0x07;
  } else {
    return 0;
  }
  // Comes before the continuation bytes are read, so a sequence cut by the block's end gives 0
  // without reading past it.
  if (i + n > count) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (bytes[i + k] & 0x3F);
  }
  // Indexed by length: the smallest value that needs that many bytes. C0 AF decodes to 0x2F, below
  // 0x80, so this overlong form gives 0; ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives
  // 0x110000, past the last code point.
  const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  return n;
}

inline std::string Text(const views::TextStyle& style, const std::uint8_t* bytes,
                        std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (b == '\r') {
      if (i + 1 < count && bytes[i + 1] == '\n') ++i;
      out += '\n';
      continue;
    }
    if (style.encoding == views::Encoding::kUtf8 && b >= 0x80) {
      if (std::size_t n = SequenceAt(bytes, i, count)) {
        out.append(reinterpret_cast<const char*>(bytes + i), n);
        i += n - 1;
        continue;
      }
    }
    // A high byte that starts no sequence falls through to here alone; the bytes after it are
    // tried again on their own turns.
    const bool marked = IsControl(b) && b != '\t' && b != '\n';
    if (marked && style.controls == views::Controls::kNames) {
      out += ControlName(b);
      continue;
    }
    char32_t c = CodePage(b);
    // NUL gets its picture even when controls show as themselves.
    if (b == 0) c = 0x2400;
    if (marked && style.controls == views::Controls::kPictures) c = b == 0x7F ? 0x2421 : 0x2400 + b;
    out += Utf8(c);
  }
  return out;
}

inline std::string Controls(const views::TextStyle& style, const std::uint8_t* bytes,
                            std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (style.encoding == views::Encoding::kUtf8 && b >= 0x80) {
      if (std::size_t n = SequenceAt(bytes, i, count)) {
        out.append(reinterpret_cast<const char*>(bytes + i), n);
        i += n - 1;
        continue;
      }
    }
    if (!IsControl(b)) {
      out += Utf8(CodePage(b));
      continue;
    }
    out += ControlName(b);
    if (b == '\r' && i + 1 < count && bytes[i + 1] == '\n') out += ControlName(bytes[++i]);
    // For a CR LF pair, i already stands on the LF, so the pair gives two names and one line
    // break; a line end that closes the block gives no break.
    if ((b == '\r' || b == '\n') && i + 1 < count) out += '\n';
  }
  return out;
}

inline std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  for (std::size_t row = 0; row < count; row += 16) {
    if (row != 0) out += '\n';
    std::string digits, marks;
    for (std::size_t k = 0; k < 16 && row + k < count; ++k) {
      const std::uint8_t b = bytes[row + k];
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", b);
      if (k != 0) digits += ' ';
      if (k == 8) digits += ' ';
      digits += hex;
      const char32_t c = CodePage(b);
      const bool hidden = IsControl(b) || (c >= 0x80 && c <= 0x9F) || b == 0xA0 || b == 0xAD;
      marks += Utf8(hidden ? U'.' : c);
    }
    // Sixteen digit pairs, fifteen spaces and the extra one before the ninth byte make 48, so
    // padding a short row keeps its marks aligned.
    digits.resize(48, ' ');
    out += digits + "  " + marks;
  }
  return out;
}

inline std::string BurstText(views::View view, const views::TextStyle& style,
                             const std::uint8_t* bytes, std::size_t count) {
  switch (view) {
    case views::View::kText:
      return Text(style, bytes, count);
    case views::View::kControls:
      return Controls(style, bytes, count);
    case views::View::kHex:
      return Hex(bytes, count);
  }
  return Text(style, bytes, count);
}

}  // namespace reference

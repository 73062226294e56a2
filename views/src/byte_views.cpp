#include <views/byte_views.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace views {
namespace {

// 0x80..0x9F; undefined codes keep their own value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

constexpr const char* kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

// What one byte shows as, already in UTF-8: at most "<NUL>" or three bytes of UTF-8.
struct Glyph {
  char text[6];
  std::uint8_t size;
};
using GlyphTable = std::array<Glyph, 256>;

constexpr Glyph Utf8Of(char16_t c) {
  Glyph g{};
  if (c < 0x80) {
    g.text[0] = static_cast<char>(c);
    g.size = 1;
  } else if (c < 0x800) {
    g.text[0] = static_cast<char>(0xC0 | (c >> 6));
    g.text[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.size = 2;
  } else {  // the table holds no surrogates: all of it is in the Basic Multilingual Plane
    g.text[0] = static_cast<char>(0xE0 | (c >> 12));
    g.text[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.text[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.size = 3;
  }
  return g;
}

constexpr char16_t CharOf(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

constexpr bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

constexpr Glyph NameOf(unsigned char byte) {
  const char* name = byte == 0x7F ? "DEL" : kControlNames[byte];
  Glyph g{};
  g.text[0] = '<';
  std::uint8_t n = 1;
  while (*name) g.text[n++] = *name++;
  g.text[n++] = '>';
  g.size = n;
  return g;
}

// The text view's glyphs; CR and LF are handled by the line logic, not looked up.
constexpr GlyphTable MakeTextGlyphs() {
  GlyphTable t{};
  for (int b = 0; b < 256; ++b) t[b] = Utf8Of(b == 0 ? kNulMark : CharOf(b));
  return t;
}

constexpr GlyphTable MakeControlGlyphs() {
  GlyphTable t = MakeTextGlyphs();
  for (int b = 0; b < 256; ++b) {
    if (IsControl(b)) t[b] = NameOf(b);
  }
  return t;
}

// The hex view's character column: '.' for whatever would not show as a mark of its own
// (controls, the C1 controls the undefined codes stand for, no-break space, soft hyphen).
constexpr GlyphTable MakeHexGlyphs() {
  GlyphTable t{};
  for (int b = 0; b < 256; ++b) {
    const char16_t c = CharOf(b);
    const bool hidden = IsControl(b) || (c >= 0x80 && c <= 0x9F) || b == 0xA0 || b == 0xAD;
    t[b] = Utf8Of(hidden ? u'.' : c);
  }
  return t;
}

constexpr GlyphTable kTextGlyphs = MakeTextGlyphs();
constexpr GlyphTable kControlGlyphs = MakeControlGlyphs();
constexpr GlyphTable kHexGlyphs = MakeHexGlyphs();

constexpr std::size_t kRowBytes = 16;
// "XX " sixteen times less the last blank, plus the blank after the eighth.
constexpr std::size_t kHexColumnWidth = kRowBytes * 3 - 1 + 1;

void Append(std::string& out, const Glyph& g) {
  out.append(g.text, g.size);
}

std::string TextView(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += kTextGlyphs[bytes[i]].size;
  out.reserve(size);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == '\r') {
      if (i + 1 < count && bytes[i + 1] == '\n') ++i;  // CR LF is one line end
      out.push_back('\n');
    } else {
      Append(out, kTextGlyphs[byte]);  // LF shows as itself: a line end
    }
  }
  return out;
}

std::string ControlsView(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += kControlGlyphs[bytes[i]].size + 1;
  out.reserve(size);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    Append(out, kControlGlyphs[byte]);
    if (byte != '\r' && byte != '\n') continue;
    if (byte == '\r' && i + 1 < count && bytes[i + 1] == '\n')
      Append(out, kControlGlyphs[bytes[++i]]);
    // The markers already show a final line end, and the caller ends the burst's line.
    if (i + 1 < count) out.push_back('\n');
  }
  return out;
}

char HexDigit(unsigned v) {
  return "0123456789ABCDEF"[v];
}

std::string HexView(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  if (count == 0) return out;
  const std::size_t rows = (count + kRowBytes - 1) / kRowBytes;
  std::size_t size = rows * (kHexColumnWidth + 2 + 1);
  for (std::size_t i = 0; i < count; ++i) size += kHexGlyphs[bytes[i]].size;
  out.reserve(size);
  for (std::size_t row = 0; row < count; row += kRowBytes) {
    if (row != 0) out.push_back('\n');
    const std::size_t n = count - row < kRowBytes ? count - row : kRowBytes;
    const std::size_t start = out.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k != 0) out.push_back(' ');
      if (k == kRowBytes / 2) out.push_back(' ');
      out.push_back(HexDigit(bytes[row + k] >> 4));
      out.push_back(HexDigit(bytes[row + k] & 0xF));
    }
    out.append(kHexColumnWidth - (out.size() - start) + 2, ' ');
    for (std::size_t k = 0; k < n; ++k) Append(out, kHexGlyphs[bytes[row + k]]);
  }
  return out;
}

}  // namespace

char16_t Windows1252ToUnicode(unsigned char byte) {
  return CharOf(byte);
}

std::string BurstText(View view, const std::uint8_t* bytes, std::size_t count) {
  switch (view) {
    case View::kText:
      return TextView(bytes, count);
    case View::kControls:
      return ControlsView(bytes, count);
    case View::kHex:
      return HexView(bytes, count);
  }
  return TextView(bytes, count);  // an out-of-range value still shows every byte
}

std::string TimestampPrefix(const Arrival& now, const Arrival* previous) {
  using std::chrono::milliseconds;
  const auto since_epoch = std::chrono::floor<milliseconds>(now.wall.time_since_epoch()).count();
  const long long epoch_seconds =
      since_epoch >= 0 ? since_epoch / 1000 : (since_epoch - 999) / 1000;
  const int millis = static_cast<int>(since_epoch - epoch_seconds * 1000);
  const std::time_t seconds = static_cast<std::time_t>(epoch_seconds);

  long long gap = 0;
  if (previous != nullptr) {
    gap = std::chrono::floor<milliseconds>(now.steady - previous->steady).count();
    if (gap < 0) gap = 0;
  }

  char buffer[64];
  std::tm local{};
  int n;
  if (localtime_r(&seconds, &local) != nullptr) {
    n = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d +%lld.%03lld s ", local.tm_hour,
                      local.tm_min, local.tm_sec, millis, gap / 1000, gap % 1000);
  } else {  // a time the C library cannot convert: keep the column's width
    n = std::snprintf(buffer, sizeof buffer, "--:--:--.--- +%lld.%03lld s ", gap / 1000,
                      gap % 1000);
  }
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string StampedBurstText(View view, const std::uint8_t* bytes, std::size_t count,
                             const Arrival& now, const Arrival* previous) {
  const std::string prefix = TimestampPrefix(now, previous);
  const std::string body = BurstText(view, bytes, count);
  std::size_t breaks = 0;
  for (char c : body) breaks += c == '\n';
  std::string out;
  out.reserve(prefix.size() * (breaks + 1) + body.size());
  out += prefix;
  std::size_t from = 0;
  for (std::size_t at; (at = body.find('\n', from)) != std::string::npos; from = at + 1) {
    out.append(body, from, at + 1 - from);
    out.append(prefix.size(), ' ');  // the prefix is ASCII: its size is its width
  }
  out.append(body, from, std::string::npos);
  return out;
}

}  // namespace views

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

// What one byte shows as, already in UTF-8: at most "<NUL>" or three bytes of UTF-8. Eight
// bytes in all, so a glyph is copied as one word (see Output).
struct Glyph {
  char text[7];
  std::uint8_t size;
};
static_assert(sizeof(Glyph) == 8);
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

// The text view with control pictures: U+2400 + the byte for the C0 controls, U+2421 for DEL;
// TAB and LF keep their meaning (CR never reaches the table).
constexpr GlyphTable MakePictureGlyphs() {
  GlyphTable t = MakeTextGlyphs();
  for (int b = 0; b < 0x20; ++b) {
    if (b != '\t' && b != '\n') t[b] = Utf8Of(static_cast<char16_t>(0x2400 + b));
  }
  t[0x7F] = Utf8Of(u'\u2421');
  return t;
}

// The text view with control names: as the controls view names them, TAB and LF kept.
constexpr GlyphTable MakeNamedGlyphs() {
  GlyphTable t = MakeTextGlyphs();
  for (int b = 0; b < 256; ++b) {
    if (IsControl(b) && b != '\t' && b != '\n') t[b] = NameOf(b);
  }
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
constexpr GlyphTable kPictureGlyphs = MakePictureGlyphs();
constexpr GlyphTable kNamedGlyphs = MakeNamedGlyphs();
constexpr GlyphTable kControlGlyphs = MakeControlGlyphs();
constexpr GlyphTable kHexGlyphs = MakeHexGlyphs();

constexpr std::size_t kRowBytes = 16;
// "XX " sixteen times less the last blank, plus the blank after the eighth.
constexpr std::size_t kHexColumnWidth = kRowBytes * 3 - 1 + 1;

// The most output one byte can make in each view: three bytes of UTF-8 in the text view (a
// well-formed sequence of n bytes is copied as n bytes); in the control view, and in the text
// view with names, a name of five ("<DEL>"), or a line end's name and the line break after it.
constexpr std::size_t kMostTextPerByte = 3;
constexpr std::size_t kMostControlsPerByte = 5;
// A hex row: its column, two blanks, sixteen characters of up to three bytes, a line break.
constexpr std::size_t kMostPerHexRow = kHexColumnWidth + 2 + kRowBytes * 3 + 1;

// A block's text is written into a string sized once for the most it can take (Begin) and
// cut to what was written (End). The writing goes through a local pointer: a member or a
// reference would be reloaded after every byte stored, since a char store may alias anything.
// A glyph is stored as its whole eight-byte word: the bytes past its size are overwritten by
// the next one or cut, and kSlack keeps the last word inside the string.
constexpr std::size_t kSlack = sizeof(Glyph);

char* Begin(std::string& out, std::size_t most) {
  out.resize(most + kSlack);
  return out.data();
}
void End(std::string& out, const char* at) {
  out.resize(static_cast<std::size_t>(at - out.data()));
}
char* Put(char* at, const Glyph& g) {
  std::memcpy(at, &g, sizeof g);
  return at + g.size;
}

bool Continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at `bytes` (Unicode's table of well-formed
// byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8SequenceLength(const std::uint8_t* bytes, std::size_t count) {
  const std::uint8_t lead = bytes[0];
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (count < length || bytes[1] < low || bytes[1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (!Continuation(bytes[k])) return 0;
  return length;
}

// kUtf8: the length of the well-formed sequence at bytes[i] (copied as it is: the output is
// UTF-8 too), or 0 for a byte shown through the table; always 0 in Windows-1252.
template <bool kUtf8>
std::size_t SequenceAt(const std::uint8_t* bytes, std::size_t i, std::size_t count) {
  if (!kUtf8 || bytes[i] < 0x80) return 0;
  return Utf8SequenceLength(bytes + i, count - i);
}

char* PutSequence(char* at, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) *at++ = static_cast<char>(bytes[k]);
  return at;
}

template <bool kUtf8>
void TextView(std::string& out, const GlyphTable& table, std::size_t mostPerByte,
              const std::uint8_t* bytes, std::size_t count) {
  char* at = Begin(out, count * mostPerByte);
  for (std::size_t i = 0; i < count;) {
    const std::uint8_t byte = bytes[i];
    if (byte == '\r') {
      if (i + 1 < count && bytes[i + 1] == '\n') ++i;  // CR LF is one line end
      *at++ = '\n';
      ++i;
    } else if (const std::size_t n = SequenceAt<kUtf8>(bytes, i, count); n > 0) {
      at = PutSequence(at, bytes + i, n);
      i += n;
    } else {
      at = Put(at, table[byte]);  // LF: a line end
      ++i;
    }
  }
  End(out, at);
}

template <bool kUtf8>
void ControlsView(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  char* at = Begin(out, count * kMostControlsPerByte);
  for (std::size_t i = 0; i < count;) {
    const std::uint8_t byte = bytes[i];
    if (byte != '\r' && byte != '\n') {
      if (const std::size_t n = SequenceAt<kUtf8>(bytes, i, count); n > 0) {
        at = PutSequence(at, bytes + i, n);
        i += n;
      } else {
        at = Put(at, kControlGlyphs[byte]);
        ++i;
      }
      continue;
    }
    at = Put(at, kControlGlyphs[byte]);
    if (byte == '\r' && i + 1 < count && bytes[i + 1] == '\n')
      at = Put(at, kControlGlyphs[bytes[++i]]);
    // The markers already show a final line end, and the caller ends the burst's line.
    if (++i < count) *at++ = '\n';
  }
  End(out, at);
}

// Each byte's two hex digits.
constexpr std::array<std::array<char, 2>, 256> MakeHexDigits() {
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = {"0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 0xF]};
  return t;
}
constexpr auto kHexDigits = MakeHexDigits();

void HexView(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  char* at = Begin(out, (count + kRowBytes - 1) / kRowBytes * kMostPerHexRow);
  for (std::size_t row = 0; row < count; row += kRowBytes) {
    if (row != 0) *at++ = '\n';
    const std::size_t n = count - row < kRowBytes ? count - row : kRowBytes;
    for (std::size_t k = 0; k < n; ++k) {
      if (k != 0) *at++ = ' ';
      if (k == kRowBytes / 2) *at++ = ' ';
      std::memcpy(at, kHexDigits[bytes[row + k]].data(), 2);
      at += 2;
    }
    // The digits took 3n - 1 places, and one more past the eighth byte; then two blanks.
    const std::size_t used = 3 * n - 1 + (n > kRowBytes / 2 ? 1 : 0);
    std::memset(at, ' ', kHexColumnWidth - used + 2);
    at += kHexColumnWidth - used + 2;
    for (std::size_t k = 0; k < n; ++k) at = Put(at, kHexGlyphs[bytes[row + k]]);
  }
  End(out, at);
}

std::string TextView(const TextStyle& style, const std::uint8_t* bytes, std::size_t count) {
  const GlyphTable* table = &kTextGlyphs;
  std::size_t mostPerByte = kMostTextPerByte;
  if (style.controls == Controls::kPictures) table = &kPictureGlyphs;
  if (style.controls == Controls::kNames) {
    table = &kNamedGlyphs;
    mostPerByte = kMostControlsPerByte;
  }
  std::string out;
  if (style.encoding == Encoding::kUtf8) {
    TextView<true>(out, *table, mostPerByte, bytes, count);
  } else {
    TextView<false>(out, *table, mostPerByte, bytes, count);
  }
  return out;
}

std::string ControlsView(const TextStyle& style, const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  if (style.encoding == Encoding::kUtf8) {
    ControlsView<true>(out, bytes, count);
  } else {
    ControlsView<false>(out, bytes, count);
  }
  return out;
}

std::string HexView(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  HexView(out, bytes, count);
  return out;
}

// The stamp before a burst's first line. The gap's whole seconds take at least `gapDigits`
// places: blanks before its '+' fill what they leave, so a reader that splits at blanks or
// skips them (scanf's " +") reads it as before.
std::string Stamp(const Arrival& now, const Arrival* previous, int gapDigits) {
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
  int digits = 1;
  for (long long rest = gap / 1000; rest >= 10; rest /= 10) ++digits;
  const int pad = digits < gapDigits ? gapDigits - digits : 0;

  char buffer[80];
  std::tm local{};
  int n;
  if (localtime_r(&seconds, &local) != nullptr) {
    n = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d %*s+%lld.%03lld s ",
                      local.tm_hour, local.tm_min, local.tm_sec, millis, pad, "", gap / 1000,
                      gap % 1000);
  } else {  // a time the C library cannot convert: keep the column's width
    n = std::snprintf(buffer, sizeof buffer, "--:--:--.--- %*s+%lld.%03lld s ", pad, "", gap / 1000,
                      gap % 1000);
  }
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

char16_t Windows1252ToUnicode(unsigned char byte) {
  return CharOf(byte);
}

std::string BurstText(View view, const std::uint8_t* bytes, std::size_t count) {
  return BurstText(view, TextStyle{}, bytes, count);
}

std::string BurstText(View view, const TextStyle& style, const std::uint8_t* bytes,
                      std::size_t count) {
  switch (view) {
    case View::kText:
      return TextView(style, bytes, count);
    case View::kControls:
      return ControlsView(style, bytes, count);
    case View::kHex:
      return HexView(bytes, count);
  }
  return TextView(style, bytes, count);  // an out-of-range value still shows every byte
}

std::string TimestampPrefix(const Arrival& now, const Arrival* previous) {
  return Stamp(now, previous, 1);
}

std::string StampedBurstText(View view, const std::uint8_t* bytes, std::size_t count,
                             const Arrival& now, const Arrival* previous) {
  return StampedBurstText(view, TextStyle{}, bytes, count, now, previous);
}

std::string StampedBurstText(View view, const TextStyle& style, const std::uint8_t* bytes,
                             std::size_t count, const Arrival& now, const Arrival* previous) {
  const std::string prefix = Stamp(now, previous, view == View::kHex ? kHexGapDigits : 1);
  const std::string body = BurstText(view, style, bytes, count);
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

// Fuzzes the window's code-page display: any burst gives one character per byte, except that
// CR LF gives one line end; CR and LF alone give a line end each; a zero byte gives the visible
// NUL mark and the other control bytes but TAB and LF their symbols (U+2401..U+241F, U+2421 for
// DEL); 0x80..0x9F follow the Windows-1252 table; every other byte is the Latin-1 character of
// the same code. Nothing is dropped, and the text never holds a U+0000.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "texts/windows1252.h"

namespace {

// Windows-1252, 0x80..0x9F, from the code page's published table; the five undefined codes
// stand for the C1 controls of the same value.
constexpr char16_t kTable[32] = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = BurstText(data, size);
  qsizetype at = 0;
  for (std::size_t i = 0; i < size; ++i, ++at) {
    if (at >= text.size()) std::abort();  // a byte was dropped
    const char16_t got = text[at].unicode();
    const std::uint8_t byte = data[i];
    char16_t expected = byte;
    if (byte == '\r') {
      if (i + 1 < size && data[i + 1] == '\n') ++i;
      expected = u'\n';
    } else if (byte == 0) {
      expected = kNulMark;
    } else if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
      expected = byte == 0x7F ? u'\u2421' : static_cast<char16_t>(0x2400 + byte);
    } else if (byte >= 0x80 && byte <= 0x9F) {
      expected = kTable[byte - 0x80];
    }
    if (got != expected || got == 0) std::abort();
    const bool pictured = byte < 0x20 || byte == 0x7F;
    if (Windows1252ToUnicode(byte) != (pictured ? byte : expected)) std::abort();
  }
  if (at != text.size()) std::abort();  // something was added
  return 0;
}

// The shared byte views: the text, control-name and hex views of a burst, and the time stamps
// put before it.
#include <gtest/gtest.h>
#include <views/byte_views.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using views::View;

// The size is passed along with the pointer, so zero bytes inside the string reach the view
// instead of ending it.
std::string Show(View view, const std::string& bytes) {
  return views::BurstText(view, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// In ascending order LF (0x0A) is followed by 0x0B and CR (0x0D) by 0x0E, so the string holds no
// CR LF pair and each of the two is a line end of its own. The tests that use it rely on this. The
// counter is an int because an 8-bit one could not reach 256.
std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// Decodes UTF-8, failing the test on a malformed sequence.
std::u32string Decode(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The number of continuation bytes after the lead byte. A byte in 0x80..0xBF cannot start a
    // character and gives -1, which must be tested first below, before it is added to the unsigned
    // index.
    const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + extra >= text.size()) {
      ADD_FAILURE() << "malformed UTF-8 at " << i;
      return out;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes. For E2 82 AC the lead gives 2, the next byte makes it 0x82 and the last
    // 0x20AC, the euro sign.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      EXPECT_EQ(next & 0xC0, 0x80) << "bad continuation at " << i + k;
      c = (c << 6) | (next & 0x3F);
    }
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

// Windows-1252, 0x80..0x9F, as the code page's published table gives it; the undefined codes
// stand for the C1 controls of the same value.
constexpr char16_t kCodePage[32] = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

TEST(Windows1252, MapsEveryByte) {
  for (int b = 0; b < 256; ++b) {
    // Outside 0x80..0x9F the code page agrees with Latin-1, where the byte value is the code point
    // itself.
    const char16_t want = b >= 0x80 && b <= 0x9F ? kCodePage[b - 0x80] : char16_t(b);
    EXPECT_EQ(views::Windows1252ToUnicode(static_cast<unsigned char>(b)), want) << "byte " << b;
  }
}

// One burst and the text expected for it. The name is used as the test's name too, so it may hold
// only letters, digits and underscores and must be unique within its instantiation. Bytes with an
// embedded zero need the s suffix on the literal; a plain literal would be cut at the first zero.
struct Case {
  const char* name;
  View view;
  std::string bytes;
  std::string text;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Shared by the three instantiations below. Their prefixes (Text, Controls, Hex) keep equal case
// names such as "empty" apart.
class ViewCase : public ::testing::TestWithParam<Case> {};

TEST_P(ViewCase, ShowsBurst) {
  const Case& c = GetParam();
  EXPECT_EQ(Show(c.view, c.bytes), c.text);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Text, ViewCase,
    ::testing::Values(
        Case{"empty", View::kText, "", ""},
        Case{"ascii", View::kText, "ST,GS,+00012.34 kg", "ST,GS,+00012.34 kg"},
        Case{"crlf_start_middle_end", View::kText, "\r\na\r\nb\r\n", "\na\nb\n"},
        Case{"lone_cr_start_middle_end", View::kText, "\ra\rb\r", "\na\nb\n"},
        Case{"lone_lf_start_middle_end", View::kText, "\na\nb\n", "\na\nb\n"},
        Case{"lf_cr_is_two_ends", View::kText, "a\n\rb", "a\n\nb"},
        Case{"cr_cr_lf", View::kText, "a\r\r\nb", "a\n\nb"},
        Case{"zero_byte_keeps_rest", View::kText, "ab\0cd\0"s, "ab\u2400cd\u2400"},
        Case{"controls_kept", View::kText, "\x05\x7F\t", "\x05\x7F\t"},
        Case{"code_page", View::kText, "\x80\x99\xC7\xE3\xFF", "\u20AC\u2122\u00C7\u00E3\u00FF"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line end is named first and then breaks the line, but only when more bytes follow. In "\r\r\n"
// the first CR is an end by itself and gives "<CR>" with a break; the CR LF pair after it is one
// end and closes the burst, so no break follows "<LF>".
INSTANTIATE_TEST_SUITE_P(
    Controls, ViewCase,
    ::testing::Values(
        Case{"empty", View::kControls, "", ""},
        Case{"framed_reply", View::kControls, "\x02ST,GS\x03", "<STX>ST,GS<ETX>"},
        Case{"nul_and_del", View::kControls, "a\0b\x7F"s, "a<NUL>b<DEL>"},
        Case{"crlf_start", View::kControls, "\r\nab", "<CR><LF>\nab"},
        Case{"crlf_middle", View::kControls, "a\r\nb", "a<CR><LF>\nb"},
        Case{"crlf_end_adds_no_line", View::kControls, "ab\r\n", "ab<CR><LF>"},
        Case{"only_crlf", View::kControls, "\r\n", "<CR><LF>"},
        Case{"lone_cr_start_middle_end", View::kControls, "\ra\rb\r", "<CR>\na<CR>\nb<CR>"},
        Case{"lone_lf_start_middle_end", View::kControls, "\na\nb\n", "<LF>\na<LF>\nb<LF>"},
        Case{"lf_cr_is_two_ends", View::kControls, "a\n\rb", "a<LF>\n<CR>\nb"},
        Case{"cr_cr_lf", View::kControls, "\r\r\n", "<CR>\n<CR><LF>"},
        Case{"code_page_as_text", View::kControls, "\x80\xA0\xFF", "\u20AC\u00A0\u00FF"}),
    [](const auto& info) { return std::string(info.param.name); });

// A row is 16 cells of three characters (48), one more blank between the two halves and one before
// the characters, which therefore begin at column 50 even in a short row. Rows are separated by a
// newline, with none after the last.
INSTANTIATE_TEST_SUITE_P(
    Hex, ViewCase,
    ::testing::Values(
        Case{"empty", View::kHex, "", ""},
        Case{"one_byte", View::kHex, "A",
             "41                                                A"},
        Case{"half_row", View::kHex, "01234567",
             "30 31 32 33 34 35 36 37                           01234567"},
        Case{"exact_row", View::kHex, "0123456789abcdef",
             "30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  0123456789abcdef"},
        Case{"seventeen_bytes", View::kHex, "\x02ST,GS,+00012.34\r\n",
             "02 53 54 2C 47 53 2C 2B  30 30 30 31 32 2E 33 34  .ST,GS,+00012.34\n"
             "0D 0A                                             .."},
        Case{"code_page_characters", View::kHex, "\x80\x81\xA0\xAD\xE9",
             "80 81 A0 AD E9                                    \u20AC...\u00E9"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

constexpr const char* kControlNames[] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

TEST(TextView, EveryByteIsOneCharacter) {
  const std::u32string got = Decode(Show(View::kText, AllBytes()));
  // Fatal, because the loop indexes the decoded text by byte value, which works only if each byte
  // gave exactly one character.
  ASSERT_EQ(got.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    char32_t want = views::Windows1252ToUnicode(static_cast<unsigned char>(b));
    if (b == 0) want = views::kNulMark;
    if (b == '\r') want = U'\n';  // followed by 0x0E: a lone CR
    EXPECT_EQ(got[b], want) << "byte " << b;
  }
}

// Checks each byte as a burst of its own and then all 256 in one burst. The two differ only at LF
// and CR: alone they are the last byte and add no break, in the long burst they are followed by
// more and do. The 0x7F case is chosen before the table of names is indexed, as the table ends at
// 0x1F.
TEST(ControlsView, NamesEveryControlAndShowsTheRestAsText) {
  std::string whole;
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const bool control = b < 0x20 || b == 0x7F;
    const std::string want = !control    ? Show(View::kText, byte)
                             : b == 0x7F ? "<DEL>"
                                         : "<"s + kControlNames[b] + ">";
    EXPECT_EQ(Show(View::kControls, byte), want) << "byte " << b;
    whole += want;
    if (b == '\n' || b == '\r') whole += '\n';  // neither is the burst's last byte here
  }
  EXPECT_EQ(Show(View::kControls, AllBytes()), whole);
}

// Reads a hex view back: the bytes its hex column gives, checking every row's layout and
// that the character column shows each byte.
std::string ParseHex(const std::string& text) {
  std::string bytes;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string row = text.substr(from, end - from);
    from = end + 1;
    EXPECT_GE(row.size(), 50u) << row;
    // Stops here because the substr calls below throw when their start lies beyond the end of the
    // row.
    if (row.size() < 50) break;
    EXPECT_EQ(row.substr(48, 2), "  ") << row;
    std::size_t count = 0;
    for (std::size_t k = 0; k < 16; ++k) {
      // Cells 8 to 15 are shifted by the blank between the halves: cell 7 starts at 21, cell 8 at
      // 25 and cell 15 at 46. The last digits thus end at column 47, just before the two blanks
      // checked above.
      const std::size_t at = k * 3 + (k >= 8 ? 1 : 0);
      const std::string digits = row.substr(at, 2);
      // A blank cell can only be the padding of a short row, since a space byte is shown as "20".
      if (digits == "  ") break;
      // Checked apart from the conversion, since stoi would accept lower-case digits as well.
      EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << row;
      bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
      ++count;
    }
    // Counted in decoded characters, not in bytes of the row, because a character such as the euro
    // sign takes three bytes in UTF-8.
    EXPECT_EQ(Decode(row.substr(50)).size(), count) << row;
  }
  return bytes;
}

// The hex column is checked by reading it back, the character column by joining the part of each
// row from column 50 on and comparing it byte by byte.
TEST(HexView, ReadsBackEveryByteAndMarksTheHiddenOnes) {
  const std::string text = Show(View::kHex, AllBytes());
  EXPECT_EQ(ParseHex(text), AllBytes());

  std::u32string characters;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    characters += Decode(text.substr(from + 50, end - from - 50));
    from = end + 1;
  }
  ASSERT_EQ(characters.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    // Shown as a dot: the controls, the five codes that Windows-1252 leaves undefined, the
    // no-break space (0xA0) and the soft hyphen (0xAD).
    const bool hidden = b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 ||
                        b == 0x9D || b == 0xA0 || b == 0xAD;
    const char32_t want =
        hidden ? U'.' : views::Windows1252ToUnicode(static_cast<unsigned char>(b));
    EXPECT_EQ(characters[b], want) << "byte " << b;
  }
}

// Lengths up to 49 cover the empty burst, three full rows and one byte of a fourth, with each
// boundary between them.
TEST(HexView, EveryLengthReadsBack) {
  for (std::size_t n = 0; n <= 49; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((i * 37 + n) & 0xFF));
    const std::string text = Show(View::kHex, bytes);
    EXPECT_EQ(ParseHex(text), bytes) << n << " bytes";
    std::size_t rows = 0;
    for (char c : text) rows += c == '\n';
    // Newlines only separate rows, so there is one row more than newlines, except for the empty
    // text. For 16 bytes that is 0 + 1 = 31 / 16 = 1, and for 17 bytes 1 + 1 = 32 / 16 = 2.
    EXPECT_EQ(n == 0 ? 0 : rows + 1, (n + 15) / 16) << n << " bytes";
  }
}

TEST(Views, EmptyBurstNeedsNoBuffer) {
  for (View view : {View::kText, View::kControls, View::kHex})
    EXPECT_EQ(views::BurstText(view, nullptr, 0), "");
}

// Time stamps are shown in local time: every test here fixes the zone.
class Stamps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before UseZone changes the variable, because setenv may invalidate the
    // pointer from getenv. The separate flag tells an unset TZ from an empty one, so that TearDown
    // can restore either.
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    UseZone("UTC");
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // The C library takes up a changed TZ for certain only at tzset, so the two calls belong
  // together.
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  // 2024-03-05 13:04:05.678 UTC, plus `extra`.
  static views::Arrival At(std::chrono::microseconds extra = {}) {
    using namespace std::chrono;
    // The extra is added to both clocks, so they move in step. The sum is in microseconds and is
    // cast to whatever duration the system clock has on this platform.
    const auto wall = sys_days{year{2024} / March / 5} + hours{13} + minutes{4} + seconds{5} +
                      milliseconds{678} + extra;
    return {time_point_cast<system_clock::duration>(wall),
            steady_clock::time_point{} + hours{1000} + extra};
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(Stamps, FirstBurstHasNoGap) {
  const views::Arrival now = At();
  EXPECT_EQ(views::TimestampPrefix(now, nullptr), "13:04:05.678 +0.000 s ");
}

TEST_F(Stamps, ShowsLocalTime) {
  // The offset in a POSIX rule is what is added to local time to get UTC, so -2 turns 13:04 UTC
  // into 15:04 local time.
  UseZone("XST-2");  // two hours east of UTC, as a POSIX zone rule: no zone files needed
  const views::Arrival now = At();
  EXPECT_EQ(views::TimestampPrefix(now, nullptr), "15:04:05.678 +0.000 s ");
}

TEST_F(Stamps, TimeIsCutToTheMillisecond) {
  // 678.999 ms must show as .678; rounding would give .679. The first 12 characters are the time
  // alone, without the gap.
  const views::Arrival now = At(std::chrono::microseconds{999});
  EXPECT_EQ(views::TimestampPrefix(now, nullptr).substr(0, 12), "13:04:05.678");
  // One millisecond before the epoch belongs to the previous day. Cutting towards zero would give
  // second 0 with a remainder of -1 ms, so the time has to be rounded down.
  const views::Arrival before_epoch{
      std::chrono::system_clock::time_point{} - std::chrono::milliseconds{1}, {}};
  EXPECT_EQ(views::TimestampPrefix(before_epoch, nullptr).substr(0, 12), "23:59:59.999");
}

TEST_F(Stamps, GapSincePreviousBurst) {
  using std::chrono::milliseconds;
  // The gap stays in seconds however long it is (3725500 ms is 3725.500 s), is cut and not rounded
  // (1999 us is 0.001 s), and is held at zero when negative.
  const struct {
    std::chrono::microseconds gap;
    const char* text;
  } cases[] = {
      {milliseconds{0}, "+0.000 s "},
      {milliseconds{1}, "+0.001 s "},
      {milliseconds{59999}, "+59.999 s "},
      {milliseconds{3725500}, "+3725.500 s "},
      {std::chrono::microseconds{1999}, "+0.001 s "},
      {milliseconds{-5}, "+0.000 s "},  // cannot happen on the steady clock; never negative
  };
  const views::Arrival previous = At();
  for (const auto& c : cases) {
    views::Arrival now = previous;
    // Only the steady clock moves, so the time of day stays the same in each case; this shows that
    // the gap is not taken from the wall clock.
    now.steady += c.gap;
    EXPECT_EQ(views::TimestampPrefix(now, &previous), "13:04:05.678 "s + c.text) << c.text;
  }
}

TEST_F(Stamps, FurtherLinesAreIndentedByThePrefix) {
  const views::Arrival previous = At();
  views::Arrival now = previous;
  now.steady += std::chrono::milliseconds{250};
  const std::string prefix = views::TimestampPrefix(now, &previous);
  // Further lines get as many blanks as the prefix has characters, which keeps the burst's text in
  // one column.
  const std::string blanks(prefix.size(), ' ');
  const std::string bytes = "a\r\nb\nc";
  auto stamped = [&](View view, const std::string& b) {
    return views::StampedBurstText(view, reinterpret_cast<const std::uint8_t*>(b.data()), b.size(),
                                   now, &previous);
  };
  EXPECT_EQ(stamped(View::kText, bytes), prefix + "a\n" + blanks + "b\n" + blanks + "c");
  EXPECT_EQ(stamped(View::kControls, bytes),
            prefix + "a<CR><LF>\n" + blanks + "b<LF>\n" + blanks + "c");
  // The hex rows' stamp leaves room for a longer gap (below).
  const std::string hexPrefix = "13:04:05.678     +0.250 s ";
  const std::string seventeen(17, 'x');
  const std::string hex = Show(View::kHex, seventeen);
  // Seventeen bytes make two hex rows. The first keeps its newline and follows the stamp; the
  // second follows blanks of the stamp's length.
  EXPECT_EQ(stamped(View::kHex, seventeen), hexPrefix + hex.substr(0, hex.find('\n') + 1) +
                                                std::string(hexPrefix.size(), ' ') +
                                                hex.substr(hex.find('\n') + 1));
  // An empty burst still shows its stamp, with no line break after it.
  EXPECT_EQ(stamped(View::kText, ""), prefix);
}

// Stamped hex rows begin in one column from burst to burst, whatever the gap up to
// kHexGapDigits digits of seconds; a longer gap widens only its own burst's rows. The text
// views keep the stamp as it was.
TEST_F(Stamps, HexRowsLineUpWhateverTheGap) {
  using std::chrono::milliseconds;
  const struct {
    milliseconds gap;
    const char* stamp;
  } cases[] = {
      {milliseconds{-1}, "13:04:05.678     +0.000 s "},  // the first burst: no previous one
      {milliseconds{250}, "13:04:05.678     +0.250 s "},
      {milliseconds{12345}, "13:04:05.678    +12.345 s "},
      {milliseconds{123456}, "13:04:05.678   +123.456 s "},
      {milliseconds{99999999}, "13:04:05.678 +99999.999 s "},
      {milliseconds{123456789}, "13:04:05.678 +123456.789 s "},  // beyond the room
  };
  const views::Arrival previous = At();
  const std::string seventeen = "0123456789ABCDEFG";
  const std::string hex = Show(View::kHex, seventeen);
  const std::string firstRow = hex.substr(0, hex.find('\n'));
  const std::string secondRow = hex.substr(hex.find('\n') + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    views::Arrival now = previous;
    now.steady += c.gap;
    // A gap of -1 marks the first burst, which has no previous arrival; the steady time shifted by
    // it then plays no part.
    const views::Arrival* before = c.gap.count() < 0 ? nullptr : &previous;
    const std::string stamp = c.stamp;
    EXPECT_EQ(
        views::StampedBurstText(View::kHex, reinterpret_cast<const std::uint8_t*>(seventeen.data()),
                                seventeen.size(), now, before),
        stamp + firstRow + "\n" + std::string(stamp.size(), ' ') + secondRow);
    if (c.gap.count() <= 99999999) {
      // 12 characters of time, a blank, and 13 for the longest gap that fits, "+99999.999 s ". A
      // shorter gap such as "+0.250 s " takes 9, so four more blanks go before its plus sign.
      EXPECT_EQ(stamp.size(), 26u);
    }
    const std::string compact = views::TimestampPrefix(now, before);
    EXPECT_EQ(views::StampedBurstText(View::kText, reinterpret_cast<const std::uint8_t*>("a"), 1,
                                      now, before),
              compact + "a");
    // From the plus sign on, the two stamps are equal: the hex rows differ from the compact stamp
    // only in the blanks before it.
    EXPECT_EQ(compact.substr(compact.find('+')), stamp.substr(stamp.find('+')));
  }
}

// ---- Encodings and control pictures ----

std::string Show(View view, const views::TextStyle& style, const std::string& bytes) {
  return views::BurstText(view, style, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size());
}

constexpr views::TextStyle kUtf8{views::Encoding::kUtf8, views::Controls::kAsThemselves};
// This style and the next keep the code page, so that against the plain text view only the drawing
// of controls differs.
constexpr views::TextStyle kPictures{views::Encoding::kWindows1252, views::Controls::kPictures};
constexpr views::TextStyle kNames{views::Encoding::kWindows1252, views::Controls::kNames};

// The reverse of Decode for one character, used to look for a shown character in the original
// bytes. U+00E7 falls in the two-byte range: 0xC0 | 3 is C3 and 0x80 | 0x27 is A7.
std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(ControlPictures, EveryControlButTabLfCrIsItsSymbol) {
  const std::u32string got = Decode(Show(View::kText, kPictures, AllBytes()));
  ASSERT_EQ(got.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    char32_t want = views::Windows1252ToUnicode(static_cast<unsigned char>(b));
    // The Unicode pictures for 0x00..0x1F stand in the same order from U+2400, so 0x05 becomes
    // U+2405; DEL has its own place at U+2421. The order of these tests matters: TAB, LF and CR
    // first get a picture here and are then set back below.
    if (b < 0x20) want = 0x2400 + b;
    if (b == 0x7F) want = U'\u2421';
    if (b == '\t' || b == '\n') want = b;
    if (b == '\r') want = U'\n';  // followed by 0x0E: a lone CR
    EXPECT_EQ(got[b], want) << "byte " << b;
  }
  // The other views are drawn as without it.
  EXPECT_EQ(Show(View::kControls, kPictures, AllBytes()), Show(View::kControls, AllBytes()));
  EXPECT_EQ(Show(View::kHex, kPictures, AllBytes()), Show(View::kHex, AllBytes()));
}

// For a display without the pictures: the names the controls view gives, but TAB, LF and CR
// keep their meaning as in the plain text view.
TEST(ControlNames, EveryControlButTabLfCrIsItsName) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    // Each byte is shown alone, so the controls view can supply the expected name without adding a
    // line break to it.
    const bool named = (b < 0x20 || b == 0x7F) && b != '\t' && b != '\n' && b != '\r';
    EXPECT_EQ(Show(View::kText, kNames, byte),
              named ? Show(View::kControls, byte) : Show(View::kText, byte))
        << "byte " << b;
  }
  // CR LF becomes one break, and the lone CR and the lone LF one each, while TAB passes through.
  // The s suffix keeps the zero byte and what follows it.
  EXPECT_EQ(Show(View::kText, kNames, "\x02ST\t12.5\x03\r\n\0\x7F\rb\nc"s),
            "<STX>ST\t12.5<ETX>\n<NUL><DEL>\nb\nc");
  const views::TextStyle utf8Names{views::Encoding::kUtf8, views::Controls::kNames};
  // C3 A7 is a valid sequence and stays as it is. E9 would need two more bytes but ends the burst,
  // so it is read in the code page as U+00E9, which is C3 A9 in UTF-8.
  EXPECT_EQ(Show(View::kText, utf8Names, "\xC3\xA7\x05\xE9"), "\xC3\xA7<ENQ>\xC3\xA9");
  // The longest text a byte makes, for a whole block of them.
  std::string dels;
  for (int i = 0; i < 4096; ++i) dels += "<DEL>";
  EXPECT_EQ(Show(View::kText, kNames, std::string(4096, '\x7F')), dels);
}

TEST(Utf8, ValidTextShowsAsItIsInTheTextViews) {
  // Holds sequences of two, three and four bytes and ends with EF BB BF, the byte order mark,
  // which has to be shown like any other character and not dropped.
  const std::string text = "A\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBB\xBF";
  EXPECT_EQ(Show(View::kText, kUtf8, text), text);
  EXPECT_EQ(Show(View::kControls, kUtf8, "\x02" + text + "\x03\r\n"),
            "<STX>" + text + "<ETX><CR><LF>");
  // The hex rows keep one byte a character, in the code page.
  EXPECT_EQ(Show(View::kHex, kUtf8, text), Show(View::kHex, text));
  // Stamps go before the same text.
  const views::Arrival at{};
  // The expected prefix comes from the same arrival in the same zone, so this needs no fixed TZ.
  EXPECT_EQ(views::StampedBurstText(View::kText, kUtf8,
                                    reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                    at, nullptr),
            views::TimestampPrefix(at, nullptr) + text);
}

// Random bytes, heavy in what UTF-8 is made of: the text shown is well-formed, and reading it
// back (each character either the UTF-8 sequence at that place, or one byte of the code
// page) gives exactly the bytes, so UTF-8 neither loses nor adds a byte.
TEST(Utf8, EveryByteIsShownOnceWhateverTheInput) {
  // Mixes ASCII, continuation bytes, lead bytes of each length and bytes such as 0xC0, 0xF5 and
  // 0xFF that do not occur in UTF-8. CR, LF and '<' must stay out: the reading back below takes
  // each '<' in the controls view for the start of a name, and does not allow for line breaks.
  const unsigned char pool[] = {'a',  ' ',  0x80, 0x81, 0x8F, 0x9F, 0xA0, 0xA9,
                                0xBF, 0xC0, 0xC2, 0xC3, 0xDF, 0xE0, 0xE2, 0xED,
                                0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x05, 0x00, '\t'};
  // A fixed seed makes the rounds repeat from run to run with the same C library, so a reported
  // round can be found again.
  std::srand(1252);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 11, so sequences are often cut off by the end of the burst, and empty
    // bursts occur too.
    std::string bytes(static_cast<std::size_t>(std::rand() % 12), '\0');
    for (char& b : bytes) b = static_cast<char>(pool[std::rand() % sizeof pool]);
    for (const views::View view : {View::kText, View::kControls}) {
      const std::string shown = Show(view, kUtf8, bytes);
      const std::u32string chars = Decode(shown);
      std::size_t at = 0;
      bool ok = true;
      for (std::size_t i = 0; i < chars.size() && ok; ++i) {
        const std::string asUtf8 = Utf8Of(chars[i]);
        if (view == View::kControls && chars[i] == U'<') {  // a control's name stands for one byte
          while (i < chars.size() && chars[i] != U'>') ++i;
          ++at;
        } else if (chars[i] == U'\u2400' && view == View::kText) {
          ok = bytes[at] == '\0';
          ++at;
        } else if (chars[i] >= 0x80 && bytes.compare(at, asUtf8.size(), asUtf8) == 0) {
          // The whole sequence is tried before the single byte. C3 A7 shown as U+00E7 matches here
          // and uses up two bytes. A C3 without a continuation is shown as U+00C3, whose UTF-8
          // form C3 83 is not in the input, so it goes to the branch below and uses up one.
          at += asUtf8.size();
        } else {
          ok = at < bytes.size() &&
               views::Windows1252ToUnicode(static_cast<unsigned char>(bytes[at])) == chars[i];
          ++at;
        }
      }
      // The position must end exactly at the size: short of it a byte was lost, beyond it one was
      // added.
      EXPECT_TRUE(ok && at == bytes.size())
          << "view " << static_cast<int>(view) << ", round " << round << ", read back " << at
          << " of " << bytes.size() << " bytes";
    }
  }
}

}  // namespace

// How received bytes become the window's text in each encoding: the code page, UTF-8 and what
// it does with bytes that are no UTF-8, line ends, and control bytes as their symbols.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "texts/windows1252.h"

namespace {

using views::Encoding;

// One row of the table. The name also ends the test's name, so it must be unique and made of
// letters, digits and underscores only, as GoogleTest requires.
struct BurstCase {
  const char* name;
  Encoding encoding;
  // Held with its length, since a burst may contain zero bytes. Such a literal needs the s suffix:
  // "ab\0cd\0"s is six bytes, while without it the string would stop after "ab".
  std::string bytes;
  std::u16string text;
  friend void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }
};

class BurstTextTest : public ::testing::TestWithParam<BurstCase> {};

// Each case is one call with nothing before or after it, so a sequence cut at the end has to be
// settled from the bytes at hand: E2 82 after "ab" comes out as U+00E2 U+201A, the code page's
// reading of both bytes.
TEST_P(BurstTextTest, ShowsEveryByte) {
  const BurstCase& c = GetParam();
  QString got =
      BurstText(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), c.encoding);
  EXPECT_EQ(got, QString::fromStdU16String(c.text)) << c.name;
}

using namespace std::string_literals;

constexpr Encoding k1252 = Encoding::kWindows1252;
constexpr Encoding kUtf8 = Encoding::kUtf8;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, BurstTextTest,
    ::testing::Values(
        BurstCase{"empty", k1252, "", u""},
        BurstCase{"ascii", k1252, "ST,GS,+00012.34 kg", u"ST,GS,+00012.34 kg"},
        BurstCase{"crlf_pairs", k1252, "a\r\nb\r\nc", u"a\nb\nc"},
        BurstCase{"trailing_crlf", k1252, "abc\r\n", u"abc\n"},
        BurstCase{"lone_cr_and_lf", k1252, "a\rb\nc\n\rd", u"a\nb\nc\n\nd"},
        BurstCase{"zero_byte_keeps_rest", k1252, "ab\0cd\0"s, u"ab\u2400cd\u2400"},
        BurstCase{"controls_as_symbols", k1252, "\x01\x02\x03\x05\x06\x15\x1B\x1F\x7F",
                  u"\u2401\u2402\u2403\u2405\u2406\u2415\u241B\u241F\u2421"},
        BurstCase{"tab_keeps_its_meaning", k1252, "a\tb", u"a\tb"},
        BurstCase{"vt_ff_are_no_line_ends", k1252, "a\x0B\x0C" "b", u"a\u240B\u240Cb"},
        BurstCase{"windows_1252_table", k1252, "\x80\x82\x85\x8A\x91\x92\x99\x9F",
                  u"\u20AC\u201A\u2026\u0160\u2018\u2019\u2122\u0178"},
        BurstCase{"undefined_codes_kept", k1252, "\x81\x8D\x8F\x90\x9D",
                  u"\u0081\u008D\u008F\u0090\u009D"},
        BurstCase{"latin1_upper_half", k1252, "\xA0\xC7\xE3\xFF", u"\u00A0\u00C7\u00E3\u00FF"},
        BurstCase{"utf8_read_by_the_code_page", k1252, "A\xC3\xA7\xC3\xA3o",
                  u"A\u00C3\u00A7\u00C3\u00A3o"},

        BurstCase{"utf8_ascii", kUtf8, "ST,GS,+00012.34 kg", u"ST,GS,+00012.34 kg"},
        BurstCase{"utf8_two_three_four_bytes", kUtf8,
                  "A\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80",
                  u"A\u00E7\u00E3o \u20AC \U0001F600"},
        BurstCase{"utf8_controls_and_line_ends", kUtf8, "\x02" "\xC3\xA9\r\n\x03\x00"s,
                  u"\u2402\u00E9\n\u2403\u2400"},
        BurstCase{"utf8_code_page_text_shows_as_the_code_page", kUtf8, "caf\xE9 \x80",
                  u"caf\u00E9 \u20AC"},
        BurstCase{"utf8_stray_continuation_bytes", kUtf8, "\x80\xBF" "a",
                  u"\u20AC\u00BFa"},
        BurstCase{"utf8_cut_at_the_burst_end", kUtf8, "ab\xE2\x82", u"ab\u00E2\u201A"},
        BurstCase{"utf8_cut_inside_the_burst", kUtf8, "\xE2\x82" "a\xC3", u"\u00E2\u201Aa\u00C3"},
        BurstCase{"utf8_continuation_at_the_burst_start", kUtf8, "\x82\xAC" "b",
                  u"\u201A\u00ACb"},
        BurstCase{"utf8_overlong", kUtf8, "\xC0\xAF\xE0\x80\xAF", u"\u00C0\u00AF\u00E0\u20AC\u00AF"},
        BurstCase{"utf8_surrogate", kUtf8, "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
        BurstCase{"utf8_above_u10ffff", kUtf8, "\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC"},
        BurstCase{"utf8_bytes_never_in_utf8", kUtf8, "\xF5\xFE\xFF", u"\u00F5\u00FE\u00FF"},
        BurstCase{"utf8_cr_inside_a_sequence", kUtf8, "\xC3\r\n\xA7", u"\u00C3\n\u00A7"},
        BurstCase{"utf8_first_and_last_of_each_length", kUtf8,
                  "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                  u"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });
// clang-format on

// Typed text for the send line: the code page's characters, and those it has none for.
TEST(EncodeText, TheCodePageTakesItsOwnCharactersOnly) {
  QByteArray bytes;
  char32_t missing = 0;
  // U+0081 goes in as byte 0x81 although the code page assigns no character there, the reverse of
  // how such a byte is read; the euro sign becomes 0x80 and U+2122 becomes 0x99.
  ASSERT_TRUE(EncodeText(QString::fromUtf16(u"A\u00E7\u20AC\u2122\u00FF\u0081"),
                         Encoding::kWindows1252, &bytes, &missing));
  EXPECT_EQ(bytes, QByteArray("A\xE7\x80\x99\xFF\x81"));
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop. The round trip also shows that no two bytes are read as the same character, as the way
  // back could give only one of them.
  for (int b = 0; b < 256; ++b) {  // every byte comes back from the character it is read as
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(UnicodeToWindows1252(Windows1252ToUnicode(byte)), byte) << b;
  }
  // One character without a byte fails the whole call, though "ok " before it could be encoded;
  // what bytes holds afterwards is not checked.
  EXPECT_FALSE(
      EncodeText(QString::fromUtf16(u"ok \u2192"), Encoding::kWindows1252, &bytes, &missing));
  EXPECT_EQ(missing, U'\u2192');
  // The pair D83D DE00 has to be joined before the lookup, so that missing names the whole
  // character and not half of it.
  EXPECT_FALSE(
      EncodeText(QString::fromUtf16(u"\U0001F600"), Encoding::kWindows1252, &bytes, &missing));
  EXPECT_EQ(missing, U'\U0001F600');
  // Unlike U+0081, whose byte has no other character, U+0080 must be refused, or two characters
  // would share one byte.
  EXPECT_FALSE(UnicodeToWindows1252(U'\u0080'));  // 0x80 is the euro sign
  ASSERT_TRUE(EncodeText(QString::fromUtf16(u"\u00E7\u2192"), Encoding::kUtf8, &bytes, &missing));
  EXPECT_EQ(bytes, QByteArray("\xC3\xA7\xE2\x86\x92"));
}

}  // namespace

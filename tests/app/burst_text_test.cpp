// How received bytes become the window's text: the code page, line ends and zero bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "windows1252.h"

namespace {

struct BurstCase {
  const char* name;
  std::string bytes;
  std::u16string text;
  friend void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }
};

class BurstTextTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstTextTest, ShowsEveryByte) {
  const BurstCase& c = GetParam();
  QString got = BurstText(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
  EXPECT_EQ(got, QString::fromStdU16String(c.text)) << c.name;
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, BurstTextTest,
    ::testing::Values(BurstCase{"empty", "", u""},
                      BurstCase{"ascii", "ST,GS,+00012.34 kg", u"ST,GS,+00012.34 kg"},
                      BurstCase{"crlf_pairs", "a\r\nb\r\nc", u"a\nb\nc"},
                      BurstCase{"trailing_crlf", "abc\r\n", u"abc\n"},
                      BurstCase{"lone_cr_and_lf", "a\rb\nc\n\rd", u"a\nb\nc\n\nd"},
                      BurstCase{"zero_byte_keeps_rest", "ab\0cd\0"s, u"ab\u2400cd\u2400"},
                      BurstCase{"controls_kept", "\x05\x7F\t", u"\u0005\u007F\t"},
                      BurstCase{"windows_1252_table", "\x80\x82\x85\x8A\x91\x92\x99\x9F",
                                u"\u20AC\u201A\u2026\u0160\u2018\u2019\u2122\u0178"},
                      BurstCase{"undefined_codes_kept", "\x81\x8D\x8F\x90\x9D",
                                u"\u0081\u008D\u008F\u0090\u009D"},
                      BurstCase{"latin1_upper_half", "\xA0\xC7\xE3\xFF",
                                u"\u00A0\u00C7\u00E3\u00FF"}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

}  // namespace

// StrToInt and IntToStr: what converts, and the text of what does not.
#include <gtest/gtest.h>
#include <platform/vcl.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(StrToInt, AcceptedForms) {
  struct Case {
    std::string text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"300", 300},
      {"0", 0},
      {"-0", 0},
      {"+115200", 115200},
      {"   9600", 9600},
      {"  -42", -42},
      {"0000000000000000000012", 12},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"$1F", 31},
      {"$1f", 31},
      {"$aBcD", 0xABCD},
      {" $4B0", 1200},
      {"$7FFFFFFF", std::numeric_limits<std::int32_t>::max()},
      {"$80000000", std::numeric_limits<std::int32_t>::min()},
      {"$FFFFFFFF", -1},
      {"$000000000001", 1},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(StrToInt(c.text), c.value) << "'" << c.text << "'";
    } catch (const EConvertError& e) {
      ADD_FAILURE() << "'" << c.text << "' refused: " << e.Message;
    }
  }
}

TEST(StrToInt, RefusedFormsNameTheTextExactly) {
  const std::string cases[] = {
      "",
      " ",
      "+",
      "-",
      "$",
      "-$",
      "-$10",  // a sign belongs to decimal digits alone
      "+$10",
      " -$10",
      "2147483648",
      "-2147483649",
      "99999999999999999999",
      "$100000000",
      "12abc",
      "12 ",
      "1 2",
      "- 5",
      "\t5",
      "0x10",
      "$G",
      "1.5",
      "\xEF\xBC\x91",  // FULLWIDTH DIGIT ONE
      "\xD9\xA3",      // ARABIC-INDIC DIGIT THREE
      std::string("12\0"
                  "3",
                  4),
  };
  for (const std::string& text : cases) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "'" << text << "' converted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "'" + text + "' is not a valid integer value");
    }
  }
}

TEST(IntToStr, PlainDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  // This minimum has no positive int64 counterpart, so negating it before taking digits would
  // overflow.
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(StrToInt(IntToStr(-123456)), -123456);
}

}  // namespace

// A line setting's value as a command line spells it, read the same for both programs: the
// whole text or nothing.
#include <gtest/gtest.h>
#include <session/line_options.h>

#include <optional>
#include <string>

namespace {

// 2147483647 is the largest value the 32-bit result holds, and one more is refused instead of
// wrapping round. A sign, a leading space or trailing text is refused even where the digits alone
// would make a good speed.
TEST(LineOptions, SpeedsAreWholeNumbersAboveZeroThatFit) {
  const struct {
    const char* text;
    std::optional<std::int32_t> speed;
  } cases[] = {
      {"9600", 9600},          {"1", 1},
      {"33600", 33600},        {"2147483647", 2147483647},
      {"0", std::nullopt},     {"-9600", std::nullopt},
      {"+9600", std::nullopt}, {" 9600", std::nullopt},
      {"9600x", std::nullopt}, {"96.00", std::nullopt},
      {"", std::nullopt},      {"2147483648", std::nullopt},
      {"fast", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(session::SpeedFrom(c.text), c.speed);
  }
}

// Parity and flow names are taken in either case, parity also by its first letter. A longer or
// shorter form of a name is not accepted.
TEST(LineOptions, DataBitsStopBitsParityAndFlowTakeTheirNamesOnly) {
  for (const char* bits : {"5", "6", "7", "8"})
    EXPECT_EQ(session::DataBitsFrom(bits), std::stoi(bits)) << bits;
  // 4 and 9 lie just outside the accepted range of 5 to 8, and "8 " shows that a good digit does
  // not excuse what follows it.
  for (const char* bits : {"4", "9", "-8", "", "8 "})
    EXPECT_EQ(session::DataBitsFrom(bits), std::nullopt) << bits;

  const struct {
    const char* text;
    std::optional<TParity> parity;
  } parities[] = {
      {"none", pNone},     {"n", pNone},  {"ODD", pOdd},      {"o", pOdd},
      {"Even", pEven},     {"e", pEven},  {"mark", pMark},    {"M", pMark},
      {"space", pSpace},   {"s", pSpace}, {"", std::nullopt}, {"nonee", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& c : parities) EXPECT_EQ(session::ParityFrom(c.text), c.parity) << c.text;

  EXPECT_EQ(session::StopBitsFrom("1"), sb1_0);
  EXPECT_EQ(session::StopBitsFrom("1.5"), sb1_5);
  EXPECT_EQ(session::StopBitsFrom("2"), sb2_0);
  // "1.0" equals 1 as a number but is refused: the spelling counts, not the value.
  for (const char* stop : {"0", "3", "1.0", "1,5", "", "two"})
    EXPECT_EQ(session::StopBitsFrom(stop), std::nullopt) << stop;

  EXPECT_EQ(session::FlowControlFrom("none"), fcNone);
  EXPECT_EQ(session::FlowControlFrom("RTSCTS"), fcRtsCts);
  EXPECT_EQ(session::FlowControlFrom("xonxoff"), fcXonXoff);
  // "rts" and "xon" only begin accepted names, so neither is completed to one.
  for (const char* flow : {"", "rts", "hardware", "xon"})
    EXPECT_EQ(session::FlowControlFrom(flow), std::nullopt) << flow;
}

}  // namespace

// The choice as the console option spells it: what each good text gives, and the reason each
// bad one is refused; a choice made by hand is held to the same rules.
#include <gtest/gtest.h>
#include <values/choice.h>
#include <values/extractor.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using values::Choice;
using values::Convention;
using values::RegisterType;

// Turns an option text into a Choice through ParseChoice and hands it to the good-text checks.
// EXPECT_TRUE rather than ASSERT_TRUE, since gtest's ASSERT macros return nothing and so need a
// void function. After a failed parse the caller's checks still run, on whatever the parse left in
// the choice.
Choice Parsed(const std::string& text) {
  Choice choice;
  std::string error;
  EXPECT_TRUE(values::ParseChoice(text, &choice, &error)) << text << ": " << error;
  return choice;
}

TEST(Choice, GoodTextsGiveTheirChoice) {
  EXPECT_EQ(Parsed("plotter").convention, Convention::kPlotter);

  // "rmc" comes back as "RMC", the order of the text is kept, and GNGGA with its talker stays
  // apart from plain GGA.
  const Choice nmea = Parsed("nmea:GGA:9,rmc:7,GNGGA:2");
  EXPECT_EQ(nmea.convention, Convention::kNmea);
  EXPECT_EQ(nmea.nmeaFields,
            (std::vector<values::NmeaField>{{"GGA", 9}, {"RMC", 7}, {"GNGGA", 2}}));

  struct ModbusCase {
    const char* text;
    RegisterType type;
    std::optional<std::uint16_t> first;
  };
  // A type without @ must leave the first register unset, which is not the same as @0. The highest
  // address, 65535, is accepted even for a 32-bit type, whose second register would lie past it.
  for (const ModbusCase& c : std::vector<ModbusCase>{
           {"modbus:u16", RegisterType::kU16, std::nullopt},
           {"modbus:i16@0", RegisterType::kI16, 0},
           {"modbus:u32@65535", RegisterType::kU32, 65535},
           {"modbus:i32", RegisterType::kI32, std::nullopt},
           {"modbus:f32@100", RegisterType::kF32, 100},
           {"modbus:u32sw", RegisterType::kU32Swapped, std::nullopt},
           {"modbus:i32sw", RegisterType::kI32Swapped, std::nullopt},
           {"modbus:f32sw@7", RegisterType::kF32Swapped, 7},
       }) {
    SCOPED_TRACE(c.text);
    const Choice modbus = Parsed(c.text);
    EXPECT_EQ(modbus.convention, Convention::kModbus);
    EXPECT_EQ(modbus.registerType, c.type);
    EXPECT_EQ(modbus.firstRegister, c.first);
    // Checks that the type's name spells the option again. "modbus:u32@65535" is cut at the @ to
    // "modbus:u32"; without an @, find gives npos and substr keeps the whole text.
    EXPECT_EQ("modbus:" + std::string(values::RegisterTypeName(c.type)),
              std::string(c.text).substr(0, std::string(c.text).find('@')));
  }

  // The text is split at its first colon alone, so the later one in ":x" belongs to the
  // expression.
  const Choice pattern = Parsed("pattern:T=(\\d+):x");
  EXPECT_EQ(pattern.convention, Convention::kPattern);
  EXPECT_EQ(pattern.pattern, "T=(\\d+):x");
}

TEST(Choice, BadTextsAreRefusedWithTheirReason) {
  struct BadCase {
    const char* text;
    const char* reason;  // a part of the error
  };
  // Limits are tried just outside: N at 0 and 100, registers at -1 and 65536. "GGA:9,gga:9" is a
  // repeat because the letters are raised to capitals before the comparison. In the pattern with
  // names _2 and 2, the unnamed second group goes by its number, "2", and so clashes with the
  // third.
  const std::vector<BadCase> cases = {
      {"", "unknown convention \"\""},
      {"plot", "unknown convention \"plot\": the choices are plotter, nmea:FIELDS"},
      {"Plotter", "unknown convention"},
      {"plotter:x", "plotter takes nothing after it"},
      {"nmea", "nmea needs its fields"},
      {"nmea:", "nmea needs its fields"},
      {"nmea:GGA", "nmea field \"GGA\" is not SENTENCE:N"},
      {"nmea:GGA:0", "nmea field \"GGA:0\" is not SENTENCE:N"},
      {"nmea:GGA:100", "N 1-99"},
      {"nmea:GGA:x", "\"GGA:x\""},
      {"nmea:GGA:-1", "\"GGA:-1\""},
      {"nmea:GG:9", "a sentence of 3 letters, or 5 with its talker"},
      {"nmea:GGA:9,", "nmea field \"\" is not SENTENCE:N"},
      {"nmea:GGA:9,,RMC:7", "nmea field \"\""},
      {"nmea:GGA:9,gga:9", "nmea field \"GGA:9\" is chosen twice"},
      {"modbus", "modbus type \"\" is none of u16 i16 u32 i32 f32 u32sw i32sw f32sw"},
      {"modbus:u8", "modbus type \"u8\""},
      {"modbus:U16", "modbus type \"U16\""},
      {"modbus:u16@", "modbus first register \"\" is not 0-65535"},
      {"modbus:u16@65536", "\"65536\" is not 0-65535"},
      {"modbus:u16@-1", "\"-1\""},
      {"modbus:u16@0x10", "\"0x10\""},
      {"modbus:u16@1@2", "\"1@2\""},
      {"pattern", "pattern needs a regular expression"},
      {"pattern:", "pattern needs a regular expression"},
      {"pattern:(", "the pattern does not compile: missing )"},
      {"pattern:(a)\\1", "the pattern does not compile: invalid escape sequence"},
      {"pattern:(?<=a)(b)", "the pattern does not compile"},
      {"pattern:(?P<n>a)(?<n>b)", "the pattern names two groups \"n\""},
      {"pattern:(?P<_2>a)(b)(?P<2>c)", "the pattern names two groups \"2\""},
      {"pattern:abc", "the pattern has no capture group"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    Choice choice;
    // Both are made anew for each text, so an error left by one case cannot satisfy the next.
    std::string error;
    EXPECT_FALSE(values::ParseChoice(c.text, &choice, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error;
  }
}

TEST(Choice, AChoiceMadeByHandIsHeldToTheSameRules) {
  Choice nmea;
  nmea.convention = Convention::kNmea;
  // The full message is compared here, example included; the other refusals are matched by a part
  // of theirs.
  EXPECT_EQ(values::ChoiceError(nmea), "nmea needs its fields, e.g. nmea:GGA:9,RMC:7");
  // ParseChoice takes "rmc" since it raises the letters itself; ChoiceError looks at the field as
  // it stands, so a choice made by hand has to hold capitals already.
  nmea.nmeaFields = {{"gga", 9}};
  EXPECT_NE(values::ChoiceError(nmea).find("is not SENTENCE:N"), std::string::npos);

  Choice pattern;
  pattern.convention = Convention::kPattern;
  pattern.pattern = "(";
  // The constructor holds a choice to these rules too, and reports by exception where ParseChoice
  // returns false. nmea still carries the "gga" field from above.
  EXPECT_THROW(values::Extractor(pattern, {}), std::invalid_argument);
  EXPECT_THROW(values::Extractor(nmea, {}), std::invalid_argument);
  EXPECT_THROW(values::Extractor(Choice(), {frames::Mode::kSilence, 0}), std::invalid_argument);
}

}  // namespace
